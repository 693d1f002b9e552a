/*
 * Keeps cached rows as packed blocks, each holding an offset array, a NULL bitmap and the value
 * bytes. Row pointers live in segments whose size doubles, mapped on first use and never moved.
 * Appended rows are bump-allocated from page-mapped chunks, while large, inserted and replaced
 * rows get heap blocks that are freed one by one. Each append writes its slot before count_ is
 * stored with release, and Slot loads segments with acquire. So a reader that loads count_ finds
 * every slot below it filled. memory_ tracks the bytes taken.
 */
#include "platform/data/RowStore.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/Exception.h"
#include "platform/data/PageMemory.h"

// Block: header, offsets[columns + 1] (value i spans offsets[i] .. offsets[i+1] of
// the data area), NULL bits, then the bytes.
struct TRowStore::Block {
    // Arena blocks (0) are never freed alone; their bytes return only when FreeAll unmaps the
    // chunks.
    std::uint32_t heap;  // 1: a heap block of its own, freed when replaced
    // size is the aligned size that Allocate added to memory_, so Release subtracts exactly that
    // amount.
    std::uint32_t size;
    std::uint32_t* Offsets() { return reinterpret_cast<std::uint32_t*>(this + 1); }
    const std::uint32_t* Offsets() const { return reinterpret_cast<const std::uint32_t*>(this + 1); }
};

namespace {
constexpr std::size_t kChunk = 1 << 20;        // the first arena chunk; rows larger than an eighth go to the heap
constexpr std::size_t kMaxChunk = 64u << 20;   // chunks double up to this size
constexpr std::size_t kAlign = alignof(std::uint32_t);

// For example, 10 columns give 8 + 44 + 2 = 54 bytes. The result is not rounded, so the data area
// follows directly.
std::size_t HeaderSize(int columns) {
    const std::size_t raw = sizeof(std::uint32_t) * 2 + sizeof(std::uint32_t) * (static_cast<std::size_t>(columns) + 1) +
                            (static_cast<std::size_t>(columns) + 7) / 8;
    return raw;
}
}  // namespace

TRowStore::TRowStore() {
    for (auto& s : segments_) s.store(nullptr, std::memory_order_relaxed);
}

TRowStore::~TRowStore() { FreeAll(); }

// Heap blocks are released first because finding them needs the segments that are unmapped next.
// count_ drops to zero only after all memory is gone.
void TRowStore::FreeAll() {
    const std::int64_t n = count_.load(std::memory_order_relaxed);
    for (std::int64_t i = 0; i < n; ++i) Release(*Slot(i));
    for (int k = 0; k < kSegments; ++k) {
        UnmapPages(segments_[k].load(std::memory_order_relaxed), SegmentBytes(k));
        segments_[k].store(nullptr, std::memory_order_relaxed);
    }
    for (const auto& [p, size] : chunks_) UnmapPages(p, size);
    chunks_.clear();
    chunkPos_ = nullptr;
    chunkLeft_ = 0;
    count_.store(0, std::memory_order_release);
    memory_.store(0, std::memory_order_relaxed);
}

void TRowStore::Reset(int columns) {
    FreeAll();
    columns_ = columns;
}

// Segment k holds kBase << k slots, so each segment is as large as all the earlier ones together,
// plus kBase.
std::size_t TRowStore::SegmentBytes(int k) { return (static_cast<std::size_t>(kBase) << k) * sizeof(Block*); }

// With q = row / kBase + 1, segment k is the floor of log2 q, and it starts at kBase * (2^k - 1).
// For example, row kBase gives q 2, k 1, start kBase, index 0. Row 3 * kBase gives q 4, k 2, index
// 0.
TRowStore::Block** TRowStore::Slot(std::int64_t row) const {
    const auto q = static_cast<std::uint64_t>(row / kBase) + 1;
    const int k = std::bit_width(q) - 1;
    const std::int64_t start = kBase * ((std::int64_t{1} << k) - 1);
    return segments_[k].load(std::memory_order_acquire) + (row - start);
}

// Only the writer calls this, hence the relaxed load. The segment pointer is published with
// release after it is mapped, and zeroed pages make unused slots read as nullptr.
void TRowStore::EnsureSlot(std::int64_t row) {
    const auto q = static_cast<std::uint64_t>(row / kBase) + 1;
    const int k = std::bit_width(q) - 1;
    if (k >= kSegments) throw Exception("Too many rows for the row cache");
    if (!segments_[k].load(std::memory_order_relaxed)) {
        auto* seg = static_cast<Block**>(MapPages(SegmentBytes(k)));  // mapped pages read as zero
        memory_.fetch_add(SegmentBytes(k), std::memory_order_relaxed);
        segments_[k].store(seg, std::memory_order_release);
    }
}

// Sizes round up to 4 bytes. Blocks above an eighth of the first chunk, or blocks asked for as
// heap, are malloc'd. When a row does not fit in the current chunk, the rest of that chunk is
// abandoned. Chunk sizes run 1, 2, 4 and so on up to 64 MB, then stay at 64 MB.
void* TRowStore::Allocate(std::size_t size, bool heap) {
    size = (size + kAlign - 1) & ~(kAlign - 1);
    memory_.fetch_add(size, std::memory_order_relaxed);
    if (heap || size > kChunk / 8) {
        void* p = std::malloc(size);
        if (!p) throw std::bad_alloc();
        return p;
    }
    if (size > chunkLeft_) {
        // Each chunk twice the last: a large read maps a few big blocks, a small one 1 MB.
        const std::size_t bytes = chunks_.empty() ? kChunk : std::min(chunks_.back().second * 2, kMaxChunk);
        chunks_.emplace_back(static_cast<char*>(MapPages(bytes)), bytes);
        chunkPos_ = chunks_.back().first;
        chunkLeft_ = bytes;
    }
    void* p = chunkPos_;
    chunkPos_ += size;
    chunkLeft_ -= size;
    return p;
}

// Arena blocks are skipped; their share of memory_ stays counted until FreeAll.
void TRowStore::Release(Block* b) {
    if (b && b->heap) {
        memory_.fetch_sub(b->size, std::memory_order_relaxed);
        std::free(b);
    }
}

// The 32-bit offsets cap a row at UINT32_MAX bytes. A NULL column gets an empty span and its bit
// set. For example, "ab", NULL, "c" give offsets 0, 2, 2, 3 and the NULL bits 0b010.
TRowStore::Block* TRowStore::Make(const char* const* data, const unsigned long* lengths, bool heap) {
    const std::size_t head = HeaderSize(columns_);
    std::size_t bytes = 0;
    for (int i = 0; i < columns_; ++i)
        if (data[i]) bytes += lengths[i];
    const std::size_t total = head + bytes;
    if (total > UINT32_MAX) throw Exception("A row is too large for the row cache");
    const bool big = heap || total > kChunk / 8;
    auto* b = static_cast<Block*>(Allocate(total, big));
    b->heap = big ? 1 : 0;
    b->size = static_cast<std::uint32_t>((total + kAlign - 1) & ~(kAlign - 1));
    std::uint32_t* off = b->Offsets();
    auto* nulls = reinterpret_cast<unsigned char*>(off + columns_ + 1);
    std::memset(nulls, 0, (static_cast<std::size_t>(columns_) + 7) / 8);
    char* out = reinterpret_cast<char*>(b) + head;
    std::uint32_t pos = 0;
    for (int i = 0; i < columns_; ++i) {
        off[i] = pos;
        if (!data[i]) {
            nulls[i >> 3] |= static_cast<unsigned char>(1u << (i & 7));
            continue;
        }
        std::memcpy(out + pos, data[i], lengths[i]);
        pos += static_cast<std::uint32_t>(lengths[i]);
    }
    off[columns_] = pos;
    return b;
}

// Missing trailing values and nullopt become NULL. An empty string gets a pointer to a static
// byte, so it stays distinct from NULL.
TRowStore::Block* TRowStore::Make(const TRowValues& values, bool heap) {
    std::vector<const char*> data(static_cast<std::size_t>(columns_), nullptr);
    std::vector<unsigned long> lengths(static_cast<std::size_t>(columns_), 0);
    static const char empty = 0;
    for (int i = 0; i < columns_ && i < static_cast<int>(values.size()); ++i) {
        const auto& v = values[static_cast<std::size_t>(i)];
        if (!v) continue;
        data[static_cast<std::size_t>(i)] = v->empty() ? &empty : v->data();
        lengths[static_cast<std::size_t>(i)] = static_cast<unsigned long>(v->size());
    }
    return Make(data.data(), lengths.data(), heap);
}

// The slot is filled before count_ publishes the new row.
void TRowStore::Append(const char* const* data, const unsigned long* lengths) {
    const std::int64_t n = count_.load(std::memory_order_relaxed);
    EnsureSlot(n);
    *Slot(n) = Make(data, lengths, false);
    count_.store(n + 1, std::memory_order_release);
}

void TRowStore::Append(const TRowValues& values) {
    const std::int64_t n = count_.load(std::memory_order_relaxed);
    EnsureSlot(n);
    *Slot(n) = Make(values, false);
    count_.store(n + 1, std::memory_order_release);
}

// The replacement is always a heap block because the arena only grows. An arena block that is
// replaced is abandoned rather than freed.
void TRowStore::Replace(std::int64_t row, const TRowValues& values) {
    Block** s = Slot(row);
    Block* old = *s;
    *s = Make(values, true);
    Release(old);
}

// The whole row is copied, changed in one column and rebuilt, so the cost grows with the row, not
// with the value.
void TRowStore::SetValue(std::int64_t row, int column, const std::optional<std::string>& value) {
    TRowValues v = Values(row);
    v[static_cast<std::size_t>(column)] = value;
    Replace(row, v);
}

// Row pointers move a segment at a time (one memmove each), so inserting or removing
// near the top of a large cache costs a few copies of pointer arrays, not a slot
// lookup per row behind it.
void TRowStore::Insert(std::int64_t row, const TRowValues& values) {
    // EnsureSlot(n) provides the slot that the last row moves into. The loop works from the top
    // segment down. Each step shifts one segment up with a single memmove, then carries the last
    // row of the segment below into this segment's first slot. Slot(row) is free once the hole
    // reaches row.
    const std::int64_t n = count_.load(std::memory_order_relaxed);
    if (row < 0 || row > n) throw EListError("List index out of bounds (" + std::to_string(row) + ")");
    EnsureSlot(n);
    Block* b = Make(values, true);
    std::int64_t hole = n;
    while (hole > row) {
        const auto q = static_cast<std::uint64_t>(hole / kBase) + 1;
        const int k = std::bit_width(q) - 1;
        const std::int64_t start = kBase * ((std::int64_t{1} << k) - 1);
        Block** seg = segments_[k].load(std::memory_order_relaxed);
        const std::int64_t from = std::max(start, row);
        std::memmove(seg + (from - start) + 1, seg + (from - start), static_cast<std::size_t>(hole - from) * sizeof(Block*));
        hole = from;
        if (hole > row) {  // the last row of the segment before comes into this one's first slot
            seg[0] = *Slot(hole - 1);
            --hole;
        }
    }
    *Slot(row) = b;
    count_.store(n + 1, std::memory_order_release);
}

// The block is released before shifting. The segments then move down from row, each taking the
// next segment's first row into its last slot. Finally the old last slot is cleared.
void TRowStore::Remove(std::int64_t row) {
    const std::int64_t n = count_.load(std::memory_order_relaxed);
    if (row < 0 || row >= n) throw EListError("List index out of bounds (" + std::to_string(row) + ")");
    Release(*Slot(row));
    std::int64_t hole = row;
    while (hole + 1 < n) {
        const auto q = static_cast<std::uint64_t>(hole / kBase) + 1;
        const int k = std::bit_width(q) - 1;
        const std::int64_t start = kBase * ((std::int64_t{1} << k) - 1);
        Block** seg = segments_[k].load(std::memory_order_relaxed);
        // The segment's end is clipped to the last used row, n - 1.
        const std::int64_t last = std::min(start + (kBase << k), n) - 1;  // the segment's last row
        std::memmove(seg + (hole - start), seg + (hole - start) + 1, static_cast<std::size_t>(last - hole) * sizeof(Block*));
        hole = last;
        if (hole + 1 < n) {  // the next segment's first row comes into this one's last slot
            seg[hole - start] = *Slot(hole + 1);
            ++hole;
        }
    }
    *Slot(n - 1) = nullptr;
    count_.store(n - 1, std::memory_order_release);
}

// row and column must be in range; the bit for column i is bit i & 7 of byte i >> 3.
bool TRowStore::IsNull(std::int64_t row, int column) const {
    const Block* b = *Slot(row);
    const auto* nulls = reinterpret_cast<const unsigned char*>(b->Offsets() + columns_ + 1);
    return (nulls[column >> 3] >> (column & 7)) & 1;
}

// A NULL value gives an empty view, and Get tells it apart. The view points into the block, so it
// lasts only until the row is replaced, removed or reset.
std::string_view TRowStore::Value(std::int64_t row, int column) const {
    const Block* b = *Slot(row);
    const std::uint32_t* off = b->Offsets();
    const char* data = reinterpret_cast<const char*>(b) + HeaderSize(columns_);
    return std::string_view(data + off[column], off[column + 1] - off[column]);
}

std::optional<std::string_view> TRowStore::Get(std::int64_t row, int column) const {
    if (IsNull(row, column)) return std::nullopt;
    return Value(row, column);
}

TRowValues TRowStore::Values(std::int64_t row) const {
    TRowValues v(static_cast<std::size_t>(columns_));
    for (int i = 0; i < columns_; ++i)
        if (!IsNull(row, i)) v[static_cast<std::size_t>(i)] = std::string(Value(row, i));
    return v;
}

// Builds the same offset and NULL layout as a block, but for a single reused row. nulls_ holds one
// flag per column instead of bits.
void TRowBuffer::Assign(int columns, const char* const* data, const unsigned long* lengths) {
    const auto n = static_cast<std::size_t>(columns);
    std::size_t total = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (data[i]) total += lengths[i];
    if (total > UINT32_MAX) throw Exception("A row is too large to be read");
    // The buffer keeps its largest size, so rows no larger than one read before need no
    // allocation.
    if (bytes_.size() < total) bytes_.resize(total);
    offsets_.resize(n + 1);
    nulls_.resize(n);
    char* out = bytes_.data();
    std::uint32_t pos = 0;
    for (std::size_t i = 0; i < n; ++i) {
        offsets_[i] = pos;
        nulls_[i] = data[i] == nullptr;
        if (!data[i]) continue;
        std::memcpy(out + pos, data[i], lengths[i]);
        pos += static_cast<std::uint32_t>(lengths[i]);
    }
    offsets_[n] = pos;
    columns_ = columns;
}
