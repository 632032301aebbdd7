/*
 * Keeps the added widgets in place as their container changes size. Apply computes every rectangle
 * from the designed size and place, not from the current geometry, so repeated resizes do not add
 * up rounding errors.
 */
#include "Anchors.h"

#include <QEvent>
#include <QWidget>

namespace tkv {

TAnchors::TAnchors(QWidget* Container, QSize Designed) : QObject(Container), FContainer(Container), FDesigned(Designed)
{
    Container->installEventFilter(this);
}

void TAnchors::Add(QWidget* Control, QRect Place, unsigned Anchors)
{
    for (TItem& it : FItems)
        if (it.Control == Control) {
            it = {Control, Place, Anchors};
            return;
        }
    FItems.push_back({Control, Place, Anchors});
}

void TAnchors::Apply()
{
    const TSize designed{FDesigned.width(), FDesigned.height()};
    const TSize now{FContainer->width(), FContainer->height()};
    for (const TItem& it : FItems) {
        const QRect& p = it.Place;
        const TRect r = PlaceAnchored(TRect{p.x(), p.y(), p.width(), p.height()}, it.Anchors, designed, now);
        it.Control->setGeometry(r.Left, r.Top, r.Width, r.Height);
    }
}

bool TAnchors::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Watched == FContainer && Event->type() == QEvent::Resize) Apply();
    // Only watches: returning false lets the container handle the event itself.
    return false;
}

} // namespace tkv
