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
    FItems.push_back({Control, Place, Anchors});
}

namespace {

// One axis: Pos/Len as designed, Grow the container's growth on that axis.
void Place1D(int& Pos, int& Len, int Grow, bool Near, bool Far)
{
    if (Near && Far)
        Len += Grow;
    else if (Far)
        Pos += Grow;
    else if (!Near)
        Pos += Grow / 2;
}

} // namespace

void TAnchors::Apply()
{
    const QSize now = FContainer->size();
    const int dw = now.width() - FDesigned.width();
    const int dh = now.height() - FDesigned.height();
    for (const TItem& it : FItems) {
        if (it.Anchors & alBottom) {
            const int h = it.Place.height();
            it.Control->setGeometry(0, now.height() - h, now.width(), h);
            continue;
        }
        int x = it.Place.x(), w = it.Place.width();
        int y = it.Place.y(), h = it.Place.height();
        Place1D(x, w, dw, it.Anchors & akLeft, it.Anchors & akRight);
        Place1D(y, h, dh, it.Anchors & akTop, it.Anchors & akBottom);
        it.Control->setGeometry(x, y, w, h);
    }
}

bool TAnchors::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Watched == FContainer && Event->type() == QEvent::Resize) Apply();
    return false;
}

} // namespace tkv
