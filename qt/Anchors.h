#pragma once
// Absolute placement with anchors: each control keeps its designed distance to
// the container edges it is anchored to, and stretches when anchored to both.
#include <QObject>
#include <QRect>
#include <QSize>

#include <vector>

class QWidget;

namespace tkv {

enum TAnchor : unsigned { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
// Whole width along the bottom edge, keeping the designed height.
inline constexpr unsigned alBottom = 16;

class TAnchors final : public QObject {
public:
    // Designed: the container's designed client size that the places refer to.
    TAnchors(QWidget* Container, QSize Designed);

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
