#pragma once
// The row cache of a dataset: one block per row (value offsets, NULL bits, bytes).
//
// One writer appends while readers on other threads read: rows live in segments that
// never move (segment k holds 1024 << k row pointers), a row's block never changes
// once published, and Count() publishes the number of complete rows with release
// order. Edits, inserts and deletes replace row pointers and belong to the thread
// that owns the dataset while no fetch runs.
//
// A value is NULL, empty (length 0) or bytes; an empty value is not NULL.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A row's values in editable form (nullopt: NULL).
using TRowValues = std::vector<std::optional<std::string>>;

class TRowStore {
public:
    TRowStore();
    ~TRowStore();
    TRowStore(const TRowStore&) = delete;
    TRowStore& operator=(const TRowStore&) = delete;

    // Empties the store and sets the number of columns of every row.
    void Reset(int columns);
    int Columns() const { return columns_; }
    // Complete rows, safe to read from any thread.
    std::int64_t Count() const { return count_.load(std::memory_order_acquire); }

    // Appends a row from the client library's arrays (data[i] null: NULL).
    void Append(const char* const* data, const unsigned long* lengths);
    void Append(const TRowValues& values);
    // Owner-thread edits. Insert at Count() appends.
    void Replace(std::int64_t row, const TRowValues& values);
    void Insert(std::int64_t row, const TRowValues& values);
    void Remove(std::int64_t row);
    void SetValue(std::int64_t row, int column, const std::optional<std::string>& value);

    // Reading (row < Count()).
    bool IsNull(std::int64_t row, int column) const;
    // The value's bytes; empty for NULL (ask IsNull to tell them apart).
    std::string_view Value(std::int64_t row, int column) const;
    std::optional<std::string_view> Get(std::int64_t row, int column) const;
    TRowValues Values(std::int64_t row) const;

    // Bytes held by rows and their blocks (for the benchmark and memory checks).
    std::size_t MemoryUsed() const { return memory_.load(std::memory_order_relaxed); }

private:
    struct Block;
    static constexpr int kSegments = 48;
    static constexpr std::int64_t kBase = 1024;

    Block** Slot(std::int64_t row) const;
    Block* Make(const char* const* data, const unsigned long* lengths, bool heap);
    Block* Make(const TRowValues& values, bool heap);
    void* Allocate(std::size_t size, bool heap);
    void Release(Block* b);
    void EnsureSlot(std::int64_t row);
    void FreeAll();

    int columns_ = 0;
    std::atomic<std::int64_t> count_{0};
    std::atomic<Block**> segments_[kSegments];
    static std::size_t SegmentBytes(int k);

    // Arena chunks (start, size) for appended rows; edited rows are single heap blocks.
    std::vector<std::pair<char*, std::size_t>> chunks_;
    char* chunkPos_ = nullptr;
    std::size_t chunkLeft_ = 0;
    std::atomic<std::size_t> memory_{0};
};

// One row held by itself: a forward-only read keeps only its current row, and the bytes
// of each row reuse the buffer of the row before.
class TRowBuffer {
public:
    // Copies a row from the client library's arrays (data[i] null: NULL).
    void Assign(int columns, const char* const* data, const unsigned long* lengths);
    void Clear() { columns_ = 0; }
    int Columns() const { return columns_; }
    std::optional<std::string_view> Get(int column) const {
        if (column < 0 || column >= columns_ || nulls_[static_cast<std::size_t>(column)]) return std::nullopt;
        const std::uint32_t from = offsets_[static_cast<std::size_t>(column)];
        return std::string_view(bytes_.data() + from, offsets_[static_cast<std::size_t>(column) + 1] - from);
    }

private:
    int columns_ = 0;
    std::string bytes_;
    std::vector<std::uint32_t> offsets_;
    std::vector<unsigned char> nulls_;
};
