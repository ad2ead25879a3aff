/*
 * Answers a view's queries from the size and presenter its subclass supplies.
 */
#include "platform/ui/ObservableCollection.h"

namespace pivora::platform {

int ObservableCollectionModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a row, and rows of a flat list have no children.
    return parent.isValid() ? 0 : size();
}

QVariant ObservableCollectionModel::data(const QModelIndex& index, int role) const {
    // Keeps present() from indexing past the end.
    if (!index.isValid() || index.row() >= size())
        return {};
    return present(index.row(), role);
}

} // namespace pivora::platform
