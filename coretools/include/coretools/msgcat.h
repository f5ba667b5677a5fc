#pragma once
// Area text: the message catalogue's entry points for the adapter: open the catalogue,
// turn a message identifier and its inserts into text.

#include "coretools/lang.h"

#include <xobject/xstring.h>

#include <cstdarg>
#include <type_traits>

// Opens the catalogue `catalogueName` of `directory` (the null string: the
// environment's KDX_DIRECTORY, else ZERITH_HVX_HOME, else empty): puts the
// directory into the environment as KDX_DIRECTORY, sets the directory
// variables KDX_TEXT_DIR (directory/text/<language>) and VEDNTLS_LANG_DIR
// (directory/kadrix/sorweltools/text/<language>) and loads the catalogue.
// Problems (no directory, no index, broken files) are reported; the
// catalogue then answers empty texts. The host installs the core's exit
// function first (set_zerith_exit_func), so nothing here ends its process.
void msg_init_catalogue(xstring catalogueName, xstring directory);

// The forms with kinds: one letter of `kinds` per insert ('d' const int*,
// 'f' const double*, 's' const char*, 'w' const char16_t*).
xstring* msg_id_to_xstring_k(xstring* out, int id, const char* kinds, ...);
xstring* msg_id_to_xstring_kva(xstring* out, int id, const char* kinds, va_list args);

namespace msgcat_detail {

// The kind letter of an insert's pointer type; 0 for a type no directive reads.
template <class T>
constexpr char insertKind() {
    using Pointee = std::remove_cv_t<std::remove_pointer_t<T>>;
    if constexpr (std::is_same_v<Pointee, char16_t>)
        return 'w';
    else if constexpr (std::is_same_v<Pointee, char>)
        return 's';
    else if constexpr (std::is_same_v<Pointee, int>)
        return 'd';
    else if constexpr (std::is_same_v<Pointee, double>)
        return 'f';
    else
        return 0;
}

template <class... Inserts>
inline constexpr char kInsertKinds[] = {insertKind<Inserts>()..., '\0'};

}  // namespace msgcat_detail

// Sets `out` to the text of message `id` formatted with the inserts
// (catalogue texts refer to them as %0w, %1w, ...: wide texts as
// const char16_t*; %0d a const int*, %0f a const double*, %0s a const
// char*), at most 1022 units, the extra text after "|||" cut off. An
// identifier without a message, or a text that cannot be formatted, gives
// the empty text; so does a text that names an insert beyond those passed,
// or reads an insert as another kind than it is (catalogue files are data:
// a translation may name more than the caller has, or another letter). The
// inserts are counted and their kinds taken here, so the formatter never
// reads past them nor through them as another type. Answers `out`.
template <class... Inserts>
xstring* msg_id_to_xstring(xstring* out, int id, Inserts... inserts) {
    static_assert((std::is_pointer_v<Inserts> && ...), "message inserts are passed by pointer");
    static_assert(((msgcat_detail::insertKind<Inserts>() != 0) && ...),
                  "message inserts are wide or narrow texts, ints or doubles");
    return msg_id_to_xstring_k(out, id, msgcat_detail::kInsertKinds<Inserts...>, inserts...);
}

// The current language (lang_get_current) and its record (lang_find_entry)
// are the text services' (lang.h).
