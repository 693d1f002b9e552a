#pragma once
// The locate index of the MySQL dataset (private to the dataset's source files).
#include <algorithm>
#include <bit>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include <QString>

#include "client/MySQLDataset.h"

// The locate index of whole keys. Each indexed row gets an id in the order it entered
// (ids rise with the row number); a deleted row's id goes dead, and counts of live ids
// in a Fenwick tree turn an id into its row number and back, so a delete neither
// rebuilds the index nor renumbers the rows behind it.
struct TMySQLDatasetBase::LocateIndex {
    std::vector<int> columns;
    bool upper = false;
    std::uint64_t version = 0;
    std::int64_t rows = 0;  // live ids: the cached rows from the top that are indexed
    std::unordered_map<QString, std::vector<std::int64_t>> map;  // key -> ids, ascending
    std::vector<std::int32_t> tree{0};  // 1-based Fenwick tree over live flags

    std::int64_t Prefix(std::int64_t j) const {  // live ids among the first j
        std::int64_t sum = 0;
        for (; j > 0; j -= j & -j) sum += tree[static_cast<size_t>(j)];
        return sum;
    }
    std::int64_t Add() {
        const auto j = static_cast<std::int64_t>(tree.size());
        tree.push_back(static_cast<std::int32_t>(1 + Prefix(j - 1) - Prefix(j - (j & -j))));
        ++rows;
        return j - 1;
    }
    std::int64_t RowOf(std::int64_t id) const { return Prefix(id + 1) - 1; }
    std::int64_t IdOf(std::int64_t row) const {  // the (row + 1)-th live id
        const auto size = static_cast<std::int64_t>(tree.size()) - 1;
        std::int64_t pos = 0, k = row + 1;
        for (std::int64_t step = std::bit_floor(static_cast<std::uint64_t>(size)); step > 0; step >>= 1) {
            if (pos + step <= size && tree[static_cast<size_t>(pos + step)] < k) {
                pos += step;
                k -= tree[static_cast<size_t>(pos)];
            }
        }
        return pos;  // 0-based id
    }
    void Kill(std::int64_t id) {
        const auto size = static_cast<std::int64_t>(tree.size()) - 1;
        for (std::int64_t j = id + 1; j <= size; j += j & -j) --tree[static_cast<size_t>(j)];
        --rows;
    }
    // Takes id out of key's list; false when it was not there.
    bool Erase(const QString& key, std::int64_t id) {
        const auto it = map.find(key);
        if (it == map.end()) return false;
        auto& ids = it->second;
        const auto at = std::lower_bound(ids.begin(), ids.end(), id);
        if (at == ids.end() || *at != id) return false;
        ids.erase(at);
        if (ids.empty()) map.erase(it);
        return true;
    }
    void Insert(const QString& key, std::int64_t id) {
        auto& ids = map[key];
        ids.insert(std::lower_bound(ids.begin(), ids.end(), id), id);
    }
};
