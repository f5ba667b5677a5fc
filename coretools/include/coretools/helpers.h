#pragma once
// Area runtime: portability stubs and small helpers of the runtime services.
//
// The exported process id `getpid` lives in the adapter library (made with the system call);
// the core has no second definition.

// The string-precision callback of the formatter's legacy path: `conversion`
// is a conversion text such as "%-8.5s"; when it has a precision N and
// `text` is longer than N bytes, `text` is cut in place after the last whole
// character that ends within N bytes (after the first character when even
// that does not fit).
void cut_string_to_precision(const char* conversion, char* text);

// A remote-copy path host:D:path as the network path \\host\D$\path. Paths
// without a host or a drive are answered as they are (with a line printed); other forms as an
// unchanged copy. The result lies in one static buffer, overwritten by the next call.
const char* translate_rcp_path(const char* remote);

namespace coretools::rt {
// Rounds to nearest, halves away from zero (2.5 gives 3.0, -1.6 gives -2.0).
double round_to_int(double x);
}  // namespace coretools::rt

void* zero_mem(void* p, int len);
void* copy_mem(const void* src, void* dst, int len);  // the source comes first
// The old word (0 for null); sets the mask's bits when `set` is non-zero, else clears them.
int set_or_clear_bits(int* word, int mask, int set);
int bits_any_set(int a, int b);  // 1 when a & b is greater than 0
int lowest_set_bit(int a);       // 1-based; 0 for 0
void clear_two_outputs(int* a, int* b);

// Stubs of services without a counterpart here: outside run mode 0 each prints
// "DUMMY - <name>\n"; those with a result answer 0. The two getpid stand-ins of the portable
// file layer print at most once per process.
int pfu_getpid_standin();
int pfu_getppid_standin();
void get_key_buffer();
void x11_encode_true_color();
void x11_decode_true_color();
void x_create_cmap_graphics();
void x_create_gc_graphics();
void x_create_visual_graphics();
void x_has_input_device();
void x_pseudocolor_mapsize();
void max_pseudocolor_map_size();
void x_setup_color_map();
void x_setup_gc();
int is_bad_japanese_server();
int putxyres();
int kdx_set_input_devices_allowed();
int set_get_display_func();
int set_init_active_area_func();
// The default of optional hooks: does nothing.
void empty_hook();
