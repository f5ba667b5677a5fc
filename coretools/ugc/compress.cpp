// Compressed parts: the compression record, and the glue between the
// handle's buffer and the coders: the LZW codec, or a zlib coder bound by
// name ("kdx_zlib_compress", "kdx_zlib_compress_finish",
// "kdx_zlib_uncompress"), looked up once per process.

#include "ugcinternal.h"

#include "coretools/binding.h"
#include "coretools/lzw.h"
#include "coretools/report.h"

#include "btk/mem.h"

#include <atomic>
#include <cstring>

namespace {

using zlib_compress_fn = int (*)(const unsigned char* in, int count, unsigned char* out, int room,
                                 int* produced, void** state, btkMemMgr* pool);
using zlib_finish_fn = int (*)(unsigned char* out, int room, int* produced, void** state);
using zlib_uncompress_fn = int (*)(const unsigned char* in, int count, unsigned char* out, int room,
                                   int* unused, int* produced, int first, int last, void** state,
                                   btkMemMgr* pool);

kdx_bound_once sZlibCompress("kdx_zlib_compress");
kdx_bound_once sZlibFinish("kdx_zlib_compress_finish");
kdx_bound_once sZlibUncompress("kdx_zlib_uncompress");

int outputRoom(void*, void* context) {
    const auto* c = static_cast<ugc_decode_context*>(context);
    return *c->size - c->end;
}

// Grows the context's buffer so that `size` bytes fit after its end position.
void* growArea(void*, int size, void* context, btkMemMgr*) {
    auto* c = static_cast<ugc_decode_context*>(context);
    if (size < 0 || size > UGC_BUFFER_LIMIT - c->end)
        return nullptr;
    const int wanted = c->end + size;
    if (wanted > *c->alloc) {
        ugc_file* h = c->handle;
        const bool own = c->buffer == &h->buf;
        const ptrdiff_t binAt = own && h->bin_ptr ? h->bin_ptr - h->buf : -1;
        const ptrdiff_t refillAt = own && h->bin_refill ? h->bin_refill - h->buf : -1;
        auto* grown = static_cast<unsigned char*>(relocmem(*c->buffer, wanted + 1));
        if (!grown) {
            dbg_err_crash("ugc_uncompress_alloc_data", "couldn't alloc");
            return nullptr;
        }
        *c->buffer = grown;
        *c->alloc = wanted;
        if (binAt >= 0)
            h->bin_ptr = grown + binAt;
        if (refillAt >= 0)
            h->bin_refill = grown + refillAt;
    }
    *c->size = wanted;
    return *c->buffer + c->end;
}

}  // namespace

ugc_compress_info* ugc_get_compress_info(ugc_file* h, int with_decoder) {
    if (!ugc_is_valid(h))
        return nullptr;
    ugc_compress_info* ci = h->compress_info;
    if (!ci) {
        ci = static_cast<ugc_compress_info*>(memmgr_getmem(h->pool, sizeof(ugc_compress_info)));
        if (!ci)
            return nullptr;
        ci->out = static_cast<unsigned char*>(memmgr_getmem(h->pool, UGC_COMPRESS_OUT_SIZE));
        if (!ci->out) {
            rlsmem(ci);
            return nullptr;
        }
        ci->out_size = UGC_COMPRESS_OUT_SIZE;
        ci->enabled = 1;
        ci->first = 1;
        ci->limit = UGC_COMPRESS_LIMIT;
        h->compress_info = ci;
    }
    if (with_decoder && !ci->index_area) {
        ci->index_area = memmgr_getmem(h->pool, LZW_INDEX_AREA_SIZE);
        if (!ci->index_area)
            return nullptr;
    }
    return ci;
}

void ugc_release_compress_info(ugc_file* h) {
    if (!ugc_is_valid(h))
        return;
    // A read-ahead thread drives the decoder: it ends before the record goes.
    ugc_stop_read_ahead(h);
    // A coder still holding state is ended; its bytes are not wanted.
    if (h->codec_state) {
        ugc_compress_info* ci = h->compress_info;
        if (h->flags & UGC_ZLIB) {
            // The bound coder owns its state; ending its stream releases it:
            // a decoder (reading keeps an index area) is drained until it
            // lets go, an encoder is finished.
            if (ci && ci->index_area) {
                if (auto fn = sZlibUncompress.as<zlib_uncompress_fn>()) {
                    unsigned char scratch[4096];
                    for (int i = 0; i < 1 << 20 && h->codec_state; ++i) {
                        int unused = 0, produced = 0;
                        if (fn(nullptr, 0, scratch, sizeof scratch, &unused, &produced, 0, 1,
                               &h->codec_state, h->pool) != 0)
                            break;
                    }
                }
            } else if (ci && ci->out) {
                int produced = 0;
                if (auto fn = sZlibFinish.as<zlib_finish_fn>())
                    fn(ci->out, UGC_BUFFER_UNIT, &produced, &h->codec_state);
            }
        } else if (ci && ci->index_area) {
            unsigned char scratch[64];
            unsigned char* out = scratch;
            int size = 0, alloc = 0;
            unsigned char* none = nullptr;
            ugc_decode_context context{h, 0, &none, &alloc, &size};
            uncompress_buffer_finish(&out, reinterpret_cast<lzw_decoder**>(&h->codec_state),
                                     ci->index_area, &ci->dict_area, outputRoom, growArea,
                                     &context);
            rlsmem(none);
        } else {
            unsigned char* out = ci && ci->out ? ci->out : nullptr;
            if (out)
                compress_buffer_finish(&out, reinterpret_cast<lzw_encoder**>(&h->codec_state));
        }
        h->codec_state = nullptr;
    }
    if (ugc_compress_info* ci = h->compress_info) {
        rlsmem(ci->out);
        rlsmem(ci->index_area);
        rlsmem(ci->dict_area);
        rlsmem(ci);
        h->compress_info = nullptr;
    }
}

namespace {

// Compresses count bytes into *out; the bytes produced, or -1 when the coder
// failed or is not bound.
int compressPiece(ugc_file* h, const unsigned char* in, int count, unsigned char** out) {
    if (h->flags & UGC_ZLIB) {
        auto fn = sZlibCompress.as<zlib_compress_fn>();
        if (!fn) {
            dbg_err_crash("ugc_compress", "not implemented");
            return -1;
        }
        int produced = 0;
        if (fn(in, count, *out, UGC_BUFFER_UNIT, &produced, &h->codec_state, h->pool) != 0)
            return -1;
        return produced;
    }
    const int option = (h->flags & UGC_BINARY) ? 1 : 0;
    return compress_buffer(out, in, reinterpret_cast<lzw_encoder**>(&h->codec_state), count,
                           option);
}

int finishStream(ugc_file* h, unsigned char** out) {
    if (!h->codec_state)
        return 0;
    if (h->flags & UGC_ZLIB) {
        auto fn = sZlibFinish.as<zlib_finish_fn>();
        if (!fn) {
            dbg_err_crash("ugc_compress_finish", "not implemented");
            return -1;
        }
        int produced = 0;
        const int status = fn(*out, UGC_BUFFER_UNIT, &produced, &h->codec_state);
        h->codec_state = nullptr;
        return status != 0 ? -1 : produced;
    }
    return compress_buffer_finish(out, reinterpret_cast<lzw_encoder**>(&h->codec_state));
}

// Decodes through the bound zlib decoder. Its room is fixed per call, so
// while it fills the room the buffer grows (within its limit) and the decoder
// is asked again without input for what it holds; the bytes decoded, or -1.
int zlibDecode(ugc_file* h, zlib_uncompress_fn fn, const unsigned char* in, int count,
               unsigned char* out, int room, int first, int last, ugc_decode_context* context) {
    int unused = 0, produced = 0;
    if (fn(in, count, out, room, &unused, &produced, first, last, &h->codec_state, h->pool) != 0 ||
        produced < 0 || produced > room)
        return -1;
    int total = produced;
    while (room > 0 && produced == room && h->codec_state) {
        // Never more than the part's announced data length.
        const ugc_compress_info* ci = h->compress_info;
        if (h->part_size >= 0 && ci && ci->decoded + total > h->part_size)
            return -1;
        // The output position is context->end + total; the room after it
        // doubles the buffer's decoded part each time, up to the limit.
        room = total > UGC_BUFFER_UNIT ? total : UGC_BUFFER_UNIT;
        if (room > UGC_BUFFER_LIMIT - context->end - total)
            room = UGC_BUFFER_LIMIT - context->end - total;
        if (room <= 0)
            return -1;
        unsigned char* area =
            static_cast<unsigned char*>(growArea(nullptr, total + room, context, h->pool));
        if (!area)
            return -1;
        produced = 0;
        if (fn(nullptr, 0, area + total, room, &unused, &produced, 0, last, &h->codec_state,
               h->pool) != 0 ||
            produced < 0 || produced > room)
            return -1;
        total += produced;
    }
    return total;
}

}  // namespace

// Internal forms answering -1 for a failed or unbound coder, so a flush can
// tell a failure from a piece that produced nothing.
int ugc_compress_piece(ugc_file* h, const unsigned char* in, int count, unsigned char** out) {
    return compressPiece(h, in, count, out);
}
int ugc_compress_finish_checked(ugc_file* h, unsigned char** out) { return finishStream(h, out); }

int ugc_compress(ugc_file* h, unsigned char** out) {
    int count = h->buf_pos;
    if (count > UGC_BUFFER_UNIT)
        count = UGC_BUFFER_UNIT;
    const int n = compressPiece(h, h->buf, count, out);
    return n < 0 ? 0 : n;
}

int ugc_compress_finish(ugc_file* h, unsigned char** out) {
    const int n = finishStream(h, out);
    return n < 0 ? 0 : n;
}

int ugc_uncompress(ugc_file* h, int last, const unsigned char* in, int count, unsigned char** out,
                   int room, ugc_decode_context* context) {
    ugc_compress_info* ci = h->compress_info;
    if (h->flags & UGC_ZLIB) {
        auto fn = sZlibUncompress.as<zlib_uncompress_fn>();
        if (!fn) {
            dbg_err_crash("ugc_uncompress", "not implemented");
            return -1;
        }
        return zlibDecode(h, fn, in, count, *out, room, ci ? ci->first : 0, last, context);
    }
    if (!ci || !ci->index_area)
        return -1;
    return uncompress_buffer(in, count, out, reinterpret_cast<lzw_decoder**>(&h->codec_state),
                             ci->index_area, &ci->dict_area, outputRoom, growArea, context,
                             h->pool);
}

int ugc_uncompress_finish(ugc_file* h, unsigned char** out, int room, ugc_decode_context* context) {
    ugc_compress_info* ci = h->compress_info;
    if (h->flags & UGC_ZLIB) {
        if (!h->codec_state)
            return 0;
        auto fn = sZlibUncompress.as<zlib_uncompress_fn>();
        if (!fn)
            return -1;
        return zlibDecode(h, fn, nullptr, 0, *out, room, 0, 1, context);
    }
    if (!ci || !ci->index_area)
        return 0;
    return uncompress_buffer_finish(out, reinterpret_cast<lzw_decoder**>(&h->codec_state),
                                    ci->index_area, &ci->dict_area, outputRoom, growArea, context);
}

int ugc_end_compressed_part(ugc_file* h, int release) {
    if (!ugc_is_valid(h))
        return 0;
    int result = 0;
    const bool was = h->compressing != 0;
    if (was)
        result = ugc_actually_write(h, 0, 1);
    if (was || release)
        ugc_release_compress_info(h);
    h->compressing = 0;
    return result;
}
