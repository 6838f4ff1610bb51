#pragma once
// A layout that places its widgets in a row and starts a new row where the
// width ends, so a long list of check boxes is never cut.

#include <QLayout>
#include <QList>

namespace viewer {

class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Lays the items out in rect (or only measures, with place false); the
    // height used.
    int Arrange(const QRect& rect, bool place) const;
    int Gap() const;

    QList<QLayoutItem*> items_;
};

}  // namespace viewer
