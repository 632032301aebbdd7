#pragma once
// Anchored placement of Qt widgets: the arithmetic of logic/Anchors.h, run
// whenever the container is resized.
#include "logic/Anchors.h"

#include <QObject>
#include <QRect>
#include <QSize>

#include <vector>

class QWidget;

namespace tkv {

class TAnchors final : public QObject {
public:
    // Designed: the container's designed client size that the places refer to.
    TAnchors(QWidget* Container, QSize Designed);

    // Adds Control, or replaces its place and anchors when it is there already.
    void Add(QWidget* Control, QRect Place, unsigned Anchors);
    void Apply();

    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    struct TItem {
        QWidget* Control;
        QRect Place;
        unsigned Anchors;
    };
    QWidget* FContainer;
    QSize FDesigned;
    std::vector<TItem> FItems;
};

} // namespace tkv
