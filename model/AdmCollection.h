#pragma once
// Owning collection of the object model: items live as long as the collection or until
// they are deleted from it, and keep their address while they live (windows hold them).
#include <memory>
#include <string>
#include <vector>

#include "platform/Exception.h"

template <class T>
class TAdmCollection {
public:
    TAdmCollection() = default;
    TAdmCollection(const TAdmCollection&) = delete;
    TAdmCollection& operator=(const TAdmCollection&) = delete;
    virtual ~TAdmCollection() = default;

    int Count() const { return static_cast<int>(items_.size()); }
    // Raises EListError for an index out of range.
    T* GetItem(int index) const
    {
        if (index < 0 || index >= Count())
            throw EListError("List index out of bounds (" + std::to_string(index) + ")");
        return items_[static_cast<std::size_t>(index)].get();
    }
    T* operator[](int index) const { return GetItem(index); }
    int IndexOf(const T* item) const
    {
        for (std::size_t i = 0; i < items_.size(); ++i)
            if (items_[i].get() == item) return static_cast<int>(i);
        return -1;
    }
    // Frees the item.
    void Delete(int index)
    {
        GetItem(index);
        items_.erase(items_.begin() + index);
    }
    void Remove(const T* item)
    {
        const int i = IndexOf(item);
        if (i >= 0) Delete(i);
    }
    void Clear() { items_.clear(); }

    // Range over the items as pointers: for (TAdmQuery* q : db.Queries()).
    class const_iterator {
    public:
        explicit const_iterator(typename std::vector<std::unique_ptr<T>>::const_iterator it) : it_(it) {}
        T* operator*() const { return it_->get(); }
        const_iterator& operator++() { ++it_; return *this; }
        bool operator==(const const_iterator& o) const { return it_ == o.it_; }
        bool operator!=(const const_iterator& o) const { return it_ != o.it_; }
    private:
        typename std::vector<std::unique_ptr<T>>::const_iterator it_;
    };
    const_iterator begin() const { return const_iterator(items_.begin()); }
    const_iterator end() const { return const_iterator(items_.end()); }

protected:
    T* Append(std::unique_ptr<T> item)
    {
        items_.push_back(std::move(item));
        return items_.back().get();
    }

private:
    std::vector<std::unique_ptr<T>> items_;
};
