#include "platform/CabinetStream.h"

#include <zlib.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "platform/Cabinet.h"

namespace {

constexpr std::size_t BlockSize = 32768;
// Cabinet offsets and sizes are 32-bit; the member must leave room for the headers.
constexpr std::uint64_t MaxMember = 0x7FFF0000ull;
// The disk is asked to start on what is written every so many bytes, so the sync at the
// end waits only for the last part.
constexpr std::uint64_t WriteBehindBytes = 4u << 20;

void Put16(std::string& out, std::uint16_t v)
{
    out += char(v & 0xFF);
    out += char(v >> 8);
}
void Put32(std::string& out, std::uint32_t v)
{
    Put16(out, std::uint16_t(v & 0xFFFF));
    Put16(out, std::uint16_t(v >> 16));
}

struct Block {
    std::vector<unsigned char> in;
    std::vector<unsigned char> out;  // the data block's 8-byte head, then "CK" and the deflate data
    enum { Queued, Busy, Done, Failed } state = Queued;
};

}  // namespace

struct TCabinetStream::Impl {
    int fd;
    std::string name;
    std::uint64_t member = 0;      // bytes taken
    std::uint64_t offset = 0;      // bytes of the file written
    std::uint64_t synced = 0;      // of which the disk was asked to write
    std::uint32_t blocks = 0;      // data blocks written
    std::uint32_t compressed = 0;  // their bytes, heads included
    int error = 0;
    QString reason;
    std::unique_ptr<Block> current;

    std::mutex mutex;
    std::condition_variable work;  // a block waits, or the end
    std::condition_variable done;  // a block is compressed
    std::deque<std::unique_ptr<Block>> flight;  // in the file's order
    std::size_t maxFlight = 0;
    bool stopping = false;
    std::vector<std::thread> workers;

    std::uint32_t DataOffset() const { return std::uint32_t(36 + 8 + 16 + name.size() + 1); }

    void Fail(int err, const QString& text)
    {
        if (error) return;
        error = err ? err : EIO;
        reason = text;
    }
    void FailErrno(int err) { Fail(err, QString::fromLocal8Bit(std::strerror(err))); }

    bool WriteAt(const char* p, std::size_t n, std::uint64_t at)
    {
        while (n) {
            const ssize_t w = ::pwrite(fd, p, n, off_t(at));
            if (w < 0) {
                if (errno == EINTR) continue;
                FailErrno(errno);
                return false;
            }
            if (w == 0) {
                FailErrno(ENOSPC);
                return false;
            }
            p += w;
            n -= std::size_t(w);
            at += std::uint64_t(w);
        }
        return true;
    }

    bool Append(const unsigned char* p, std::size_t n)
    {
        if (!WriteAt(reinterpret_cast<const char*>(p), n, offset)) return false;
        offset += n;
        if (offset - synced >= WriteBehindBytes) {
            ::sync_file_range(fd, off_t(synced), off_t(offset - synced), SYNC_FILE_RANGE_WRITE);
            synced = offset;
        }
        return true;
    }

    // Fills b.out from b.in; whether it worked. b.state is the caller's to set, under the
    // mutex: other workers and Drain read it there while this runs.
    static bool Compress(z_stream& z, Block& b)
    {
        const std::size_t n = b.in.size();
        b.out.resize(8 + 2 + deflateBound(&z, uLong(n)) + 16);
        unsigned char* out = b.out.data();
        out[8] = 'C';
        out[9] = 'K';
        deflateReset(&z);
        z.next_in = b.in.data();
        z.avail_in = uInt(n);
        z.next_out = out + 10;
        z.avail_out = uInt(b.out.size() - 10);
        if (deflate(&z, Z_FINISH) != Z_STREAM_END) return false;
        const std::size_t cb = 2 + std::size_t(z.total_out);
        b.out.resize(8 + cb);
        out = b.out.data();
        out[4] = static_cast<unsigned char>(cb & 0xFF);
        out[5] = static_cast<unsigned char>(cb >> 8);
        out[6] = static_cast<unsigned char>(n & 0xFF);
        out[7] = static_cast<unsigned char>(n >> 8);
        const std::uint32_t sum = Cabinet::Checksum(out + 4, 4, Cabinet::Checksum(out + 8, cb, 0));
        for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(sum >> (8 * i));
        return true;
    }

    void Work()
    {
        z_stream z{};
        // As libgcab packs each block: default level, raw deflate, 32 KiB window.
        const bool ready = deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            Block* next = nullptr;
            work.wait(lock, [&] {
                if (stopping) return true;
                for (auto& b : flight)
                    if (b->state == Block::Queued) {
                        next = b.get();
                        return true;
                    }
                return false;
            });
            if (!next) break;
            next->state = Block::Busy;
            lock.unlock();
            const bool packed = ready && Compress(z, *next);
            lock.lock();
            next->state = packed ? Block::Done : Block::Failed;
            done.notify_all();
        }
        if (ready) deflateEnd(&z);
    }

    // Writes the compressed blocks at the front; with wait, waits for the front until at
    // most keep blocks are in flight.
    bool Drain(std::size_t keep)
    {
        for (;;) {
            std::unique_ptr<Block> front;
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (flight.size() <= keep && (flight.empty() || flight.front()->state < Block::Done)) return !error;
                done.wait(lock, [&] { return flight.front()->state >= Block::Done; });
                front = std::move(flight.front());
                flight.pop_front();
            }
            if (error) continue;  // the rest is dropped
            if (front->state == Block::Failed) {
                Fail(EIO, QStringLiteral("Failure compressing data"));
                continue;
            }
            if (!Append(front->out.data(), front->out.size())) continue;
            ++blocks;
            compressed += std::uint32_t(front->out.size());
        }
    }

    bool Submit()
    {
        if (!current || current->in.empty()) return !error;
        {
            std::lock_guard<std::mutex> lock(mutex);
            flight.push_back(std::move(current));
        }
        work.notify_one();
        return Drain(maxFlight);
    }
};

TCabinetStream::TCabinetStream(int fd, std::string memberName, int threads) : d(std::make_unique<Impl>())
{
    d->fd = fd;
    d->name = std::move(memberName);
    if (threads <= 0) {
        const unsigned cores = std::thread::hardware_concurrency();
        threads = int(cores > 1 ? std::min(cores - 1, 3u) : 1u);
    }
    d->maxFlight = std::size_t(threads) * 4;
    // The headers take the front of the file; they are written when the sizes are known.
    const std::string zeros(d->DataOffset(), '\0');
    if (d->WriteAt(zeros.data(), zeros.size(), 0)) d->offset = zeros.size();
    for (int i = 0; i < threads; ++i) d->workers.emplace_back([this] { d->Work(); });
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    if (d->error) setErrorString(d->reason);
}

TCabinetStream::~TCabinetStream()
{
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->stopping = true;
    }
    d->work.notify_all();
    for (std::thread& t : d->workers) t.join();
}

std::uint64_t TCabinetStream::MemberSize() const { return d->member; }

int TCabinetStream::SystemError() const { return d->error; }

qint64 TCabinetStream::writeData(const char* data, qint64 len)
{
    if (d->error) {
        setErrorString(d->reason);
        return -1;
    }
    if (d->member + std::uint64_t(len) > MaxMember) {
        d->Fail(EFBIG, QStringLiteral("The backup is larger than an archive can hold (2 GB)"));
        setErrorString(d->reason);
        return -1;
    }
    qint64 left = len;
    while (left > 0) {
        if (!d->current) {
            d->current = std::make_unique<Block>();
            d->current->in.reserve(BlockSize);
        }
        std::vector<unsigned char>& in = d->current->in;
        const std::size_t take = std::min<std::size_t>(BlockSize - in.size(), std::size_t(left));
        in.insert(in.end(), reinterpret_cast<const unsigned char*>(data),
                  reinterpret_cast<const unsigned char*>(data) + take);
        data += take;
        left -= qint64(take);
        d->member += take;
        if (in.size() == BlockSize && !d->Submit()) {
            setErrorString(d->reason);
            return -1;
        }
    }
    return len;
}

bool TCabinetStream::Finish(std::uint16_t date, std::uint16_t time, std::uint16_t attributes)
{
    d->Submit();
    d->Drain(0);
    if (!d->error) {
        const std::uint32_t dataOffset = d->DataOffset();
        std::string head;
        head.reserve(dataOffset);
        head += "MSCF";
        Put32(head, 0);
        Put32(head, dataOffset + d->compressed);  // the whole file
        Put32(head, 0);
        Put32(head, 36 + 8);  // the file entries follow the one folder entry
        Put32(head, 0);
        head += char(3);  // format 1.3
        head += char(1);
        Put16(head, 1);  // folders
        Put16(head, 1);  // files
        Put16(head, 0);  // flags
        Put16(head, 0);  // set
        Put16(head, 0);  // cabinet of the set
        Put32(head, dataOffset);
        Put16(head, std::uint16_t(d->blocks));
        Put16(head, 1);  // MSZIP
        Put32(head, std::uint32_t(d->member));
        Put32(head, 0);  // at the folder's start
        Put16(head, 0);  // folder 0
        Put16(head, date);
        Put16(head, time);
        bool ascii = true;
        for (char c : d->name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        Put16(head, std::uint16_t(ascii ? attributes : attributes | CabAttr::NameIsUtf));
        head += d->name;
        head += '\0';
        if (d->blocks > 0xFFFF) d->Fail(EFBIG, QStringLiteral("The backup is larger than an archive can hold (2 GB)"));
        else if (d->WriteAt(head.data(), head.size(), 0) && ::fdatasync(d->fd) != 0) d->FailErrno(errno);
    }
    if (d->error) setErrorString(d->reason);
    return !d->error;
}
