// The bound zlib coder. Writing: each flush deflates its bytes with a sync
// flush, so the container sees at once what a flush costs; the part's end
// finishes the stream. Reading: input the output room could not take yet is
// kept in the state and decoded by the next call (the container calls again,
// without input, while the room comes back full).

#include "ugc_zlib.h"

#include "coretools/binding.h"

#include <zlib.h>

#include <vector>

struct btkMemMgr;

namespace {

struct Deflater {
    z_stream z{};
};

struct Inflater {
    z_stream z{};
    std::vector<unsigned char> held;  // input not yet decoded
    bool ended = false;
};

int zlibCompress(const unsigned char* in, int count, unsigned char* out, int room, int* produced,
                 void** state, btkMemMgr*) {
    *produced = 0;
    if (count < 0 || room < 0 || (count > 0 && !in) || !out)
        return 1;
    auto* d = static_cast<Deflater*>(*state);
    if (!d) {
        d = new Deflater;
        if (deflateInit(&d->z, Z_DEFAULT_COMPRESSION) != Z_OK) {
            delete d;
            return 1;
        }
        *state = d;
    }
    d->z.next_in = const_cast<unsigned char*>(in);
    d->z.avail_in = static_cast<uInt>(count);
    d->z.next_out = out;
    d->z.avail_out = static_cast<uInt>(room);
    const int status = deflate(&d->z, Z_SYNC_FLUSH);
    // All the input must go, and the flush must be whole: otherwise the room
    // was too small for these bytes.
    if ((status != Z_OK && status != Z_BUF_ERROR) || d->z.avail_in != 0 || d->z.avail_out == 0)
        return 1;
    *produced = room - static_cast<int>(d->z.avail_out);
    return 0;
}

int zlibCompressFinish(unsigned char* out, int room, int* produced, void** state) {
    *produced = 0;
    auto* d = static_cast<Deflater*>(*state);
    if (!d)
        return 0;
    *state = nullptr;
    int result = 1;
    if (out && room > 0) {
        d->z.next_in = nullptr;
        d->z.avail_in = 0;
        d->z.next_out = out;
        d->z.avail_out = static_cast<uInt>(room);
        if (deflate(&d->z, Z_FINISH) == Z_STREAM_END) {
            *produced = room - static_cast<int>(d->z.avail_out);
            result = 0;
        }
    }
    deflateEnd(&d->z);
    delete d;
    return result;
}

void endInflater(void** state) {
    auto* s = static_cast<Inflater*>(*state);
    *state = nullptr;
    if (s) {
        inflateEnd(&s->z);
        delete s;
    }
}

int zlibUncompress(const unsigned char* in, int count, unsigned char* out, int room, int* unused,
                   int* produced, int first, int last, void** state, btkMemMgr*) {
    *produced = 0;
    if (unused)
        *unused = 0;
    if (count < 0 || room < 0 || (count > 0 && !in) || (room > 0 && !out)) {
        endInflater(state);
        return 1;
    }
    if (first && *state)
        endInflater(state);
    auto* s = static_cast<Inflater*>(*state);
    if (!s) {
        s = new Inflater;
        if (inflateInit(&s->z) != Z_OK) {
            delete s;
            return 1;
        }
        *state = s;
    }
    if (count > 0) {
        if (s->ended) {  // bytes after the stream's end
            endInflater(state);
            return 1;
        }
        s->held.insert(s->held.end(), in, in + count);
    }
    s->z.next_in = s->held.data();
    s->z.avail_in = static_cast<uInt>(s->held.size());
    s->z.next_out = out;
    s->z.avail_out = static_cast<uInt>(room);
    int status = Z_OK;
    if (!s->ended && room > 0 && !s->held.empty())
        status = inflate(&s->z, Z_NO_FLUSH);
    if (status == Z_STREAM_END)
        s->ended = true;
    else if (status != Z_OK && status != Z_BUF_ERROR) {
        endInflater(state);
        return 1;
    }
    *produced = room - static_cast<int>(s->z.avail_out);
    s->held.erase(s->held.begin(), s->held.end() - s->z.avail_in);
    if (s->ended && !s->held.empty()) {  // bytes after the stream's end
        endInflater(state);
        *produced = 0;
        return 1;
    }
    if (last && *produced < room) {
        // Drained: the stream must have ended exactly here.
        const bool whole = s->ended;
        endInflater(state);
        if (!whole) {
            *produced = 0;
            return 1;
        }
    }
    return 0;
}

template <typename F>
kdx_func asBound(F fn) {
    return reinterpret_cast<kdx_func>(reinterpret_cast<void (*)()>(fn));
}

}  // namespace

bool ugctest_bind_zlib() {
    bool ok = kdx_bind("kdx_zlib_compress", asBound(&zlibCompress)) != 0;
    ok = kdx_bind("kdx_zlib_compress_finish", asBound(&zlibCompressFinish)) != 0 && ok;
    ok = kdx_bind("kdx_zlib_uncompress", asBound(&zlibUncompress)) != 0 && ok;
    return ok;
}
