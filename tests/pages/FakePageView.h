/*
 * Holds the window's controls as plain records, so a test can act as the user, let the page logic
 * react and then read what changed. A user action changes a record and then calls
 * Logic->ControlEvent. The logic answers through the IPageView overrides, whose setters write the
 * same records and raise no event. Logic starts as null and must be set before the first user
 * action or CloseWindow. The log is kept as single lines together with a count per append, so that
 * the last append can be taken back whole.
 */
#pragma once
// A page view without a toolkit: every control's state in memory, made from
// the table, and the user's actions as the windows pass them on (a click
// reaches the logic only when the control and its parents are enabled).
#include "logic/Controls.h"
#include "logic/PageLogic.h"
#include "logic/PageView.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace tkvtest {

using tkv::TControlId;

class TFakePageView final : public tkv::IPageView {
public:
    // One record serves every kind of control, so fields that do not suit a kind stay at their
    // defaults. Selected is -1 while nothing is chosen.
    struct TControlState {
        std::string Text;
        bool Checked = false;
        bool Enabled = true;
        bool Visible = true;
        int Selected = -1;
        std::vector<std::string> Rows;
        int ProgressMax = 0;
        int Position = 0;
    };

    TFakePageView()
    {
        for (const tkv::TControlInfo& c : tkv::Controls()) {
            TControlState& s = State(c.Id);
            s.Text = c.Caption;
            s.Checked = c.Checked;
            s.Enabled = c.Enabled;
            s.Visible = c.Visible;
        }
        // The loop above sets no selection, so without this the page control would start at -1, on
        // no page at all.
        State(TControlId::pgcMethods).Selected = tkv::kPageCom;
    }

    // The id is the array index and is not checked, so it must be below kControlCount. The
    // reference is to the live record, which lets tests change it without raising an event.
    TControlState& State(TControlId Id) { return FStates[std::size_t(Id)]; }

    // Enabled with every parent up to the window.
    bool Usable(TControlId Id)
    {
        // A disabled parent blocks its children although their own Enabled stays true. Visible
        // plays no part here.
        for (TControlId at = Id; at != TControlId::None; at = tkv::Control(at).Parent)
            if (!State(at).Enabled) return false;
        return true;
    }

    // --- what the user does -------------------------------------------------
    tkv::TPageLogic* Logic = nullptr;

    void Click(TControlId Id)
    {
        if (!Usable(Id)) return;
        // The box flips before the event, so the handler already finds the new value.
        if (tkv::Control(Id).Kind == tkv::TControlKind::CheckBox) State(Id).Checked = !State(Id).Checked;
        Logic->ControlEvent(Id);
    }
    // A check box set on the widget: its handler runs when the state changes.
    void Check(TControlId Id, bool Value)
    {
        // Setting the value it already has raises no event. Unlike Click, this does not ask
        // whether the control is usable.
        if (State(Id).Checked == Value) return;
        State(Id).Checked = Value;
        Logic->ControlEvent(Id);
    }
    void Type(TControlId Id, const std::string& Text)
    {
        if (State(Id).Text == Text) return;
        State(Id).Text = Text;
        Logic->ControlEvent(Id);
    }
    void ChoosePage(int Page)
    {
        if (State(TControlId::pgcMethods).Selected == Page) return;
        State(TControlId::pgcMethods).Selected = Page;
        Logic->ControlEvent(TControlId::pgcMethods);
    }
    void ChooseRow(TControlId Id, int Row)
    {
        // Choosing the row that is already selected still raises the event, unlike ChoosePage. Row
        // is not compared with Rows.
        State(Id).Selected = Row;
        Logic->ControlEvent(Id);
    }

    // --- the status log -----------------------------------------------------
    std::vector<std::string> Lines;

    // --- IPageView ----------------------------------------------------------
    std::string Text(TControlId Id) override { return State(Id).Text; }
    void SetText(TControlId Id, const std::string& Text) override { State(Id).Text = Text; }
    bool Checked(TControlId Id) override { return State(Id).Checked; }
    void SetChecked(TControlId Id, bool Value) override { State(Id).Checked = Value; }
    bool Enabled(TControlId Id) override { return State(Id).Enabled; }
    void SetEnabled(TControlId Id, bool Value) override { State(Id).Enabled = Value; }
    bool Visible(TControlId Id) override { return State(Id).Visible; }
    void SetVisible(TControlId Id, bool Value) override { State(Id).Visible = Value; }
    int Selected(TControlId Id) override { return State(Id).Selected; }
    void Select(TControlId Id, int Index) override { State(Id).Selected = Index; }
    void SetRows(TControlId Id, const std::vector<std::string>& Rows) override
    {
        State(Id).Rows = Rows;
        // New rows drop the old selection, so the logic has to select again after filling a list.
        State(Id).Selected = -1;
    }
    void FitDropDownWidth(TControlId, const std::string& LongestRow) override { DropDownFitFor = LongestRow; }
    void SetProgress(TControlId Id, int Max, int Position) override
    {
        State(Id).ProgressMax = Max;
        State(Id).Position = Position;
    }
    void ClearLog() override
    {
        Lines.clear();
        // The counts describe Lines, so both are emptied together. A count left behind would make
        // RemoveLastLog cut lines that are no longer there.
        FAppended.clear();
    }
    void RemoveLastLog() override
    {
        if (FAppended.empty()) return;
        // Takes back a whole append, not one line: after "a\r\nb" made 5 lines out of 3, this
        // returns to 3.
        Lines.resize(Lines.size() - FAppended.back());
        FAppended.pop_back();
    }
    TControlId Focused() override { return Focus; }
    void SetFocus(TControlId Id) override
    {
        if (Id != TControlId::None) Focus = Id;
    }
    void AppendLog(const std::string& Text) override
    {
        FAppended.push_back(0);
        // One entry a line, as a multi-line text box shows them.
        std::string line;
        // Runs one step past the last character so that the final piece is stored too. An empty
        // text gives one empty line, and "a\r\n" gives "a" and an empty line.
        for (std::size_t i = 0; i <= Text.size(); ++i) {
            if (i == Text.size() || Text[i] == '\n') {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                Lines.push_back(line);
                ++FAppended.back();
                line.clear();
            } else {
                line += Text[i];
            }
        }
    }
    void ProcessPendingMessages() override
    {
        ++MessageRounds;
        if (WhileProcessingMessages) {
            // Once: what the user does while the loop runs.
            auto action = std::move(WhileProcessingMessages);
            // Cleared before the call, so a nested round started by the action does not run it
            // again, and the action may set a new one.
            WhileProcessingMessages = nullptr;
            action();
        }
    }
    void SetBusyCursor(bool Busy) override { BusyCursor = Busy; }
    tkv::TPlacement Placement() override { return Place; }
    void SetPlacement(const tkv::TPlacement& P) override
    {
        Place = P;
        ++PlacementsSet;
    }
    // Closed takes the logic's answer, so a refused close leaves it false. The logic itself is not
    // destroyed here.
    void CloseWindow() override { Closed = Logic->FormClose(); }

    // The control with the focus, as the logic set it.
    TControlId Focus = TControlId::None;
    std::function<void()> WhileProcessingMessages;
    int MessageRounds = 0;
    bool BusyCursor = false;
    bool Closed = false;
    std::string DropDownFitFor;
    tkv::TPlacement Place;
    int PlacementsSet = 0;

private:
    std::array<TControlState, tkv::kControlCount> FStates;
    std::vector<std::size_t> FAppended; // lines of each append
};

} // namespace tkvtest
