/*
 * Binds a list view to a collection and re-emits Qt's click and selection signals with items in
 * place of model indexes. The collection is held by a guarded pointer that turns null when it is
 * destroyed, after which item lookups give an invalid QVariant.
 */
#include "platform/ui/ListView.h"

#include <QMouseEvent>

namespace pivora::platform {

ListView::ListView(QWidget* parent) : QListView(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    setTextElideMode(Qt::ElideRight);
    setWordWrap(false);
    connect(this, &QListView::clicked, this, [this](const QModelIndex& index) {
        Q_EMIT ItemClick(source_ ? source_->itemAt(index.row()) : QVariant());
    });
}

void ListView::setItemsSource(ObservableCollectionModel* source) {
    // Binding the same collection again would replace the selection model and lose the selection.
    if (source == source_ && model() == source)
        return;
    source_ = source;
    setModel(source);
    // setModel installs a new selection model, so this connection has to follow it at every
    // binding.
    if (selectionModel())
        connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
                [this] { Q_EMIT SelectionChanged(); });
}

int ListView::SelectedIndex() const {
    if (!selectionModel())
        return -1;
    const auto rows = selectionModel()->selectedIndexes();
    return rows.isEmpty() ? -1 : rows.first().row();
}

QVariant ListView::SelectedItem() const {
    const int row = SelectedIndex();
    return row < 0 || !source_ ? QVariant() : source_->itemAt(row);
}

void ListView::mouseDoubleClickEvent(QMouseEvent* event) {
    // The base class handles the event first, so its own signals precede DoubleTapped.
    QListView::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton)
        Q_EMIT DoubleTapped();
}

} // namespace pivora::platform
