// A list bound to an ObservableCollection (ItemsSource), with the selection, a click on an item
// and a double tap anywhere on the list as events. UI thread; owned by its parent widget.
#pragma once

#include "platform/ui/ObservableCollection.h"

#include <QListView>
#include <QPointer>

namespace pivora::platform {

class ListView : public QListView {
    Q_OBJECT
public:
    explicit ListView(QWidget* parent = nullptr);

    ObservableCollectionModel* ItemsSource() const { return source_; }
    void setItemsSource(ObservableCollectionModel* source);

    // The selected item, invalid when nothing is selected.
    QVariant SelectedItem() const;
    int SelectedIndex() const;

Q_SIGNALS:
    void SelectionChanged();
    void ItemClick(QVariant item);
    // A double click anywhere on the list, on an item or not.
    void DoubleTapped();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QPointer<ObservableCollectionModel> source_;
};

} // namespace pivora::platform
