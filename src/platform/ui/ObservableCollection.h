// A list that tells the views bound to it of every change: items appended, updated in place,
// removed one at a time or cleared. What a view shows of an item comes from a presenter function.
// UI thread only; owned by whoever made it (a page), never by the view.
#pragma once

#include <QAbstractListModel>
#include <functional>
#include <vector>

namespace pivora::platform {

class ObservableCollectionModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // The item at `row` as a QVariant; invalid outside the list.
    virtual QVariant itemAt(int row) const = 0;

protected:
    virtual int size() const = 0;
    virtual QVariant present(int row, int role) const = 0;
};

template <typename T> class ObservableCollection : public ObservableCollectionModel {
public:
    // `role` is a Qt::ItemDataRole (DisplayRole for the text, DecorationRole for the icon...).
    using Presenter = std::function<QVariant(const T& item, int role)>;

    explicit ObservableCollection(Presenter presenter = {}, QObject* parent = nullptr)
        : ObservableCollectionModel(parent), presenter_(std::move(presenter)) {}

    int Size() const { return int(items_.size()); }
    const T& at(int row) const { return items_.at(size_t(row)); }

    void Append(T item) {
        const int row = Size();
        beginInsertRows({}, row, row);
        items_.push_back(std::move(item));
        endInsertRows();
    }
    void RemoveAt(int row) {
        beginRemoveRows({}, row, row);
        items_.erase(items_.begin() + row);
        endRemoveRows();
    }
    // As one removal, so a view's selection of a removed item is cleared and announced.
    void Clear() {
        if (items_.empty())
            return;
        beginRemoveRows({}, 0, Size() - 1);
        items_.clear();
        endRemoveRows();
    }
    // The item at `row` changed in place.
    void NotifyChanged(int row) {
        const QModelIndex changed = index(row);
        Q_EMIT dataChanged(changed, changed);
    }
    // The row of the first item equal to `item`, or -1.
    int IndexOf(const T& item) const {
        for (int row = 0; row < Size(); ++row) {
            if (items_[size_t(row)] == item)
                return row;
        }
        return -1;
    }

    QVariant itemAt(int row) const override {
        if (row < 0 || row >= Size())
            return {};
        return QVariant::fromValue(items_[size_t(row)]);
    }

protected:
    int size() const override { return Size(); }
    QVariant present(int row, int role) const override {
        return presenter_ ? presenter_(items_[size_t(row)], role) : QVariant();
    }

private:
    Presenter presenter_;
    std::vector<T> items_;
};

} // namespace pivora::platform
