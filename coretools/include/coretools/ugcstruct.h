#pragma once
// Area ugc: whole structures through their data dictionaries: written as named or
// numbered lines, read back by member names (unknown fields skipped, missing
// ones keep their defaults) under the read protection, deep-copied and
// compared member by member.
//
// Read protection: a format error inside a read (`ugc_format_error`) ends
// that read with 26; members read before it keep their values and an
// enclosing read goes on. Run mode -151 and the regression run modes switch
// the protection off for the process (decided at the first read): a format
// error then ends the outermost read, reported, with the handle's status
// (99). Nothing catches memory faults: input is bounds-checked instead.
//
// One at a time: the reads, writes, copies, comparisons and the measuring
// declared here are the structure operations of which one runs in the
// process at a time (ugc.h, "One structure operation at a time"); a thread
// calling one while another thread's runs waits for it, and hooks run
// holding it. ugc_writestruct answers -1 when a write of the handle's
// buffer to its file failed inside the call (a file-size limit, a full
// disk), whatever the structure's form and hooks.
//
// The rules of a structure's read, in lines and in compact form. Each is
// cited by its number ("rule 9") where the code keeps it (structio.cpp,
// structcompact.cpp, arrayroom.cpp, compactarray.cpp, structwalk.h) and in
// the tests that pin it (ugc/tests/structio_test.cpp, arrayroom_test.cpp,
// textarray_test.cpp, lengthmember_test.cpp).
//
// A member given twice
//  1. The second is kept, the first freed. A member the file gives again
//     in one structure frees what its earlier line or field stored in this
//     read before the new value is stored: an array with what its elements
//     hold, a pointer text, a pointed structure with all it holds (the
//     storage a no-data array's dimensions took too), a list with its
//     nodes; a NULL given again likewise. The marks take no heap
//     block for tables of up to 256 members (a block for the marks past the
//     256th, once one of them is given). What a repeat must free is kept in
//     a list of the parent's on the C++ heap that grows as a vector does: an
//     entry for each structure held in its parent whose read stored
//     anything, and for each structure read under a pre-read hook (rule 4);
//     an entry takes a block of its own only when its read kept more than
//     the marks of its table's first 64 members (a record of a structure
//     below it, a held array's extent, the defaults it made, a member past
//     the 64th). They go when the parent's read ends.
//  2. Only what the read stored. What the defaults or the entry's pre-read
//     hook put in a member is never freed by the read: the first value
//     given replaces it without freeing it. An array counts as given once
//     its read stored anything (storage of its own, or elements of one
//     held in the structure: those elements alone are freed on a repeat),
//     so a NULL, a length of 0 or a length that stored nothing leaves what
//     the hook put there as the hook's. A member given a negative length
//     (a format error, rule 5) holds what the hook put there when no
//     earlier line of this read stored in it, else null. An element still
//     holding its default text keeps it; a structure from an entry's own
//     allocator is walked and its block left to that allocator's owner.
//  3. Hooks see values a later line frees. A member's post-read hook and a
//     polymorphic member's hook have seen the value a later line frees: it
//     is freed all the same, as an array's always was, so a hook that
//     keeps a value past the read keeps a copy.
//  4. A structure held in its parent (not pointed to) given again is read
//     afresh: its defaults and pre-read hook again, then its lines. Before
//     that, what the first read's own lines stored in it is freed (rules 1
//     and 2 inside it, structures held in it too), with the wide-text
//     defaults that read made and no line replaced; what its hook put
//     there stays. Rules 2 and 4 hold at every depth: the reads of
//     structures whose tables hold a pre-read hook (their own or one of a
//     structure under them), elements and pointed structures included, keep
//     a record of what they stored, and a repeat frees that and the
//     structures the read made, never the hook's blocks. Tables without
//     such a hook keep no record: a repeat frees all their elements hold.
//
// Lengths (one rule for every array kind: counted, capped, inline-counted,
// xarray, chunked)
//  5. Malformed lengths. A negative length, or one that cannot be read (a
//     number past an int's range in lines, an illegal code in the compact
//     form), is a format error (26, or 99 with the protection off). A
//     length of 0 gives an empty array (an xarray or a chunked array gets
//     no storage; arrays of structures in compact form below excepted; what
//     the pre-read hook put there stays, rule 2), and one
//     past a capped or inline-counted array's capacity counts as that
//     capacity.
//  6. Brackets in lines. Brackets whose first length is 0 or no number
//     ("[]", "[x]", "[0x4]") give an array with a length member a length of
//     0, the values on the file dropped; without brackets such an array
//     takes what its length member holds (its default, or what a line
//     before gave it). An xarray or a chunked array with either is empty
//     (null), except in old files (an "ugc_xar_len" line before it; 999 in
//     files of version 9 or less); fixed and bounded arrays keep their
//     shape.
//  7. Values that end before the length. Named and numbered lines end the
//     array at the values given (0, the length member saying how many; a
//     capped or inline-counted array keeps its storage), arrays of
//     fixed-length texts as any other. Compact values have no separators,
//     so the next fields' bytes are read as values until a code is illegal
//     or the part ends, a format error. Arrays of structures, whose
//     elements each have a line or a field header of their own, end at the
//     elements given in every form, compact included (0), with one
//     exception: in compact form an xarray or a chunked array of structures
//     given a length of 0 while its elements' fields follow ends the read
//     with 26 (the array null, the members after it unread), where a
//     counted array of structures given 0 reads empty and the read goes on
//     (0).
//  8. Values past the length. A length shorter than the values on the file
//     keeps that length and its values: in lines the surplus values end the
//     read with the handle's status 99 whether the protection is on or off
//     (the members after the array unread, the array kept), surplus
//     structure elements are skipped (0); in compact form the surplus is
//     read as the next fields' bytes, a format error when they make no
//     field. Element lines past the length (pointer texts, structures) are
//     skipped (0), as surplus structure elements are.
//  9. No length member claims more than its arrays hold. When a
//     structure's read ends, with any status, each length member is at most
//     what every array naming it holds: an array this read gave, what its
//     read left (within a capped or inline-counted array's capacity, within
//     a counted array's block); one it did not give, what the member held
//     when the member lines began (after the defaults and the pre-read
//     hook). So a length line after its array giving more counts as what
//     the array holds, as one past a capped array's capacity counts as that
//     capacity; one giving fewer is kept (the array holds more than its
//     length says, and a write writes the elements the length says), and
//     one giving a negative number over an array this read gave counts as
//     0. Arrays whose writer leaves elements out (no data, linked pointers;
//     conditional pointers in files written before a null element kept its
//     place) keep their written length: the length, not the count of lines,
//     is what they hold. Arrays the writer never writes bound nothing: a
//     hidden array, a conditional array absent when the read ends (its
//     presence is asked then) held in the record or whose storage is null,
//     and a no-data array the file did not give (the compact form leaves
//     one of values out); their length member keeps the file's value. Nor
//     does an allocated (counted or capped) array the read did not give and
//     left null: a length member it shares with an array the read gave
//     counts that array, so n 3 written with a [7,8,9] and b null reads
//     back n 3 in named, numbered and compact lines and in a whole file,
//     the member before or after its arrays. (This one case departs from
//     "the least of them": such a member once read back 0, or its
//     default.)
//     When the read ends, a length member whose every array that bounds it is
//     an allocated (counted or capped) array the read left null claims none
//     and is 0, whatever its default, the pre-read hook or a length line gave;
//     a negative length line stays as given. (Such a member once kept its
//     default or the pre-read hook's value, a length line up to that value,
//     though its arrays were null: a file holding an empty or null counted or
//     capped array whose length member has a default, or is set by the
//     pre-read hook, from any writer, reads 0 there now; files whose length
//     members have neither read as before.)
//
// Memory
// 10. Memory is taken as the values come, so a length no values back takes
//     none, under a memory limit as without one, a fixed-length text being
//     one value whatever its characters (an xarray of [1000000] texts of 8
//     characters given one value in a 103-byte part of named lines takes at
//     most 4,200 bytes and holds a 64-byte block after the read). The one
//     exception: a length of an array of values (not of structures, not
//     chunked) that the bytes still ahead in the part could back, a value
//     at one byte in compact form and two in lines, takes its whole room at
//     once, out of a budget of the bytes ahead when the read began (a value
//     taking more than 8 bytes charged once for each 8), and gives back
//     what its values did not fill when the array's read ends ([400000]
//     doubles given one value in an 870 KB part of named lines hold 3.2 MB
//     until then, 8 bytes after); a whole room memory refuses leaves the
//     array to grow from a first room.
// 11. A length the values back but memory does not hold ends the read with
//     26 and the array released (rule 12). An allocated array whose
//     elements would take 2 GiB or more (doubles from a length of
//     268435456, ints from 536870912) is refused before any value is read,
//     whatever the values on the file: the read ends with 26, the array
//     released and the members after it unread.
// 12. A failed array holds nothing. An array whose read a format error
//     ends or memory refuses is released (null) with all it took, a chunked
//     array's chunks included, on every path and in every form, its length
//     member 0; what the hook put there stays (rule 2), in its elements
//     too: elements read under a pre-read hook are freed by the records
//     their reads kept, the one the error ended included (rule 4).
// 13. A failed read leaves no defaults. A read a format error ends frees
//     the defaults' saved image and the defaults a value replaced, as a read
//     that ends well does; what the members hold is the caller's to free.
//
// Texts
// 14. Pointer texts of either width go one element a line, each text the
//     whole rest of its line: a "," or a "*" in one is its own, an empty
//     text is the line's empty value, a null is "NULL". A wide pointer text
//     array stored as one row, as it was once written, still reads: told in
//     numbered lines by its "$" mark, in named lines because no element
//     line of the member follows its first line; in such a row each item is
//     one text ("3*a" is the text "3*a", as readers before runs were read
//     there took it: a run a writer once folded reads as that one text, the
//     array cut), and a line ending in "," that no line continues ends in an
//     empty text. A numbered "$" row is read from its start. An item of a
//     row past 259 bytes is cut there, in a UTF-8 file at its last whole
//     character.
// 15. What no line carries is refused. Fixed-length texts held in the
//     record go as rows, each text on a row line of its own, an array of
//     one element too. In every line form (named and numbered lines, a
//     plain line file and a tag written as lines; never the compact form)
//     a structure is refused when a member the writer writes holds: (a) a
//     text, narrow or wide, held or pointed to, a member or an element,
//     with a line feed; (b) a text ending in a carriage return; (c) an
//     element of an array of fixed-length texts holding "," or a "*" past
//     its first character when that is not "*", or taking more than 259
//     bytes in the file's encoding; (d) a text whose line passes 1,023
//     bytes with its line feed (level, blank, name or field number, blank,
//     the text's bytes in the file's encoding); (e) a single character
//     (DD_CHAR) that is a line feed, or a carriage return ending its line (a
//     member, an array of one element, the last of a row), and an element
//     of an array of characters that is "," (an array of one element too,
//     whose value line is read as a row). A single held text with "," or
//     "*", blanks, a NUL character and a carriage return inside a text are
//     carried (a single character (DD_CHAR) holding NUL is the empty value,
//     "1 c " for a member c, and reads back NUL in every form; a character
//     array's NUL is an empty item, "1*" at a row's end, and an empty item
//     reads as NUL). A wide text is judged as it is written (rule 23): a
//     lone surrogate takes the three bytes of U+FFFD in a UTF-8 file, so a
//     text holding one beside what this rule refuses is refused (it was
//     once written empty with success).
//     The check comes before the structure's first line. What a pre-write hook
//     or the modify-value hook may change, a numbered line whose length turns
//     on a field number the check cannot know, and the values of a structure
//     nested deeper than the check walks are judged as they are written, the
//     value the hook gives (each hook is called once a value): a row, with
//     every line it continues onto, is judged whole before its first byte.
//     While such a structure is written as lines of a plain file (a file, a
//     compressing handle, standard output or a pipe alike), its bytes, a
//     host's own rows written in a hook and structures a hook writes
//     included, go to the stream only once the structure is accepted. They
//     are held in the handle's buffer (with what earlier structures left
//     unflushed, less than a unit) up to 2 MiB, and past that: a handle that
//     appends plain bytes at the end of a temporary the library made for it
//     (ugc_write_struct_to_file's, an output handle's, a remote file's local
//     copy) writes them through from its first full unit and cuts the file
//     back to the structure's start on a refusal or a failure; a compressing
//     handle, standard output, a pipe and every other stream keep them in a
//     private unnamed temporary file (in $TMPDIR; in /tmp where $TMPDIR is
//     unset or names a folder that cannot take it), copied to the stream
//     once the structure is accepted: what earlier structures left in the
//     buffer and the held lines go out as one stream, a whole buffer unit at
//     a time, so that a compressing handle's compressor takes them as it
//     takes the same structure unheld. A structure is refused by the check,
//     never by its size. One that cannot be held (a write of its lines, the
//     private file's open, write or read, or the cut back failed) is a
//     failed write, not a refusal, whatever refused it (the check, a value
//     a hook gave): the handle's write_failed and the write-failed latch set
//     (ugc.h), ugc_writestruct and ugc_write_structure answer -1 without
//     counting it in lines_refused (never UGC_WRITE_REFUSED), the close
//     answers -1 and ugc_write_struct_to_file 100 (never 92). Nothing of it
//     is in the stream, with one exception: a stream that cannot take bytes
//     back (standard output, a pipe, a socket) whose copy out fails (a read
//     of the private file, a write of the stream) holds what went out
//     before the failure: the earlier structures whole, then a first part
//     of this structure's lines (the copy goes out a whole buffer unit at a
//     time, none of it when the first read fails), and nothing more of it;
//     the answers are the same. A file the library writes through a
//     temporary is left as it was, as after any failed write. (Before, a
//     failing cut back was answered as a refusal, 92 or UGC_WRITE_REFUSED
//     counted in lines_refused; the private file was never made in /tmp
//     when $TMPDIR named a missing folder; and a copy out after earlier
//     bytes flushed those alone, so that a compressing handle wrote the
//     structure uncompressed.) (Holding once
//     stopped at 64 MiB of lines, refusing a larger hooked structure that
//     had been written whole before.) A refusal drops the held lines, and the
//     field numbers first given inside the structure, which the next structure
//     gives again in a new generation: a refused structure leaves nothing in
//     the handle, hooked or not (one refused during its write once left the
//     whole lines before the refused one, and before that a row stopped in the
//     middle of its line). A structure the check judged whole is written
//     through the buffer as any other. A ugc_write_structure or
//     ugc_writestruct made inside a hook gives the outer write back its guard
//     and its flag on return; its refusal refuses the outer structure too,
//     counted once in lines_refused. A tag keeps its own way back: its
//     insertion is refused with the file as it was.
//     The writers' answers: a tag's insertion 92 with the file as it was,
//     a raw tag's (option 0x20) too: raw data by its name, it holds the
//     structure's lines, which a reader of lines would split wrong, so it is
//     refused as any tag of lines is rather than carry them (a raw tag once
//     answered 0 and recorded a tag holding nothing of the structure); a
//     tag's refusal is never counted in the handle's lines_refused. Which
//     tags are lines: a tag is compact, and carries any byte, unless it is
//     raw, the handle has a modify-value hook (which is never applied in
//     compact form), or its options ask for no compact form (0x08) and no
//     compression; otherwise it is compact when its options ask for it
//     (0x04) or the tag-binary setting (ugc_set_tag_binary, on by default)
//     is on, else lines. ugc_writestruct and ugc_write_structure answer
//     UGC_WRITE_REFUSED, write nothing of the structure and count it in the
//     handle's lines_refused, which makes ugc_close_output answer 92;
//     ugc_write_struct_to_file answers 92.
//     What the disk holds after a refusal, by call: a handle of the
//     ugc_open_output calls keeps nothing of itself (its temporary goes, no
//     new version is made, a remote file's local copy is not copied back, an
//     earlier file stays as it was; the good structures written through it are
//     not kept either); a handle written under its file's own name (a location
//     that controls its files) holds every structure written before the
//     refused one and after it, and nothing of the refused one;
//     ugc_write_struct_to_file leaves every file of the folder as it was and
//     makes no new one (ugctag.h); standard output (ugc_write_struct_to_file
//     with no name) gets after a written structure its lines alone, with no
//     header and no end line (the handle leaves standard output before its
//     close), and after a refused structure nothing; a tag leaves the model
//     file it writes into as it was, and a file written again through a new
//     output handle whose tag insertion was refused closes with 0 and takes
//     the earlier file's place without that tag.
// 16. "NULL" is the null text. An array item "NULL" of a text array reads
//     as an empty text held in the record and as a null pointer text: the
//     writer puts an empty held text so. So "NULL" cannot be stored as a
//     text in a text array, nor as a scalar text (its "NULL" makes a
//     pointer text null and leaves a held one as it was). In lines only:
//     the compact form carries "NULL" as the text it is.
// 17. A value that cannot be read is no format error: its element or
//     member keeps what it held (0 in new storage): a row "11,x,13" reads
//     [11, 0, 13]; a number's trailing text is dropped ("1.5x" reads 1.5,
//     "12abc" 12). The read's status stays 0.
//
// What the writers write, so that every form reads it back
// 18. A null allocated array (bounded, counted or capped storage left
//     null), of values, texts or structures alike, is left out, its
//     dimensions too, whatever its length member says, and so is a length
//     member directly before it (rule 21): it reads back null in every
//     form, its length member as rule 9 then says. A no-data array writes
//     its dimensions alone, which need no storage, in lines; in compact
//     form an array of structures does so, its dimensions given even where
//     the last field of its name had the same, and an array of values is
//     left out.
// 19. A null element keeps its place: a null of a conditional pointer array
//     is written as any null is ("NULL" in lines, the null marker in compact
//     form), where the writer once skipped it and the elements after it
//     moved up; files written with the skip read as they did (rule 9).
// 20. Pointer texts and structures of more than one dimension are written
//     one element a line or a field, every element, row-major, as the
//     readers read them (the writer once wrote the first dimension's count
//     of them).
// 21. A length member directly before its array is carried by the array's
//     dimensions; before an array the write leaves out (hidden, conditional
//     and absent, whose presence is asked then; in compact form a no-data
//     array of values) it is written itself. Before a null allocated array
//     (rule 18) it is written nowhere, and reads back 0 (rule 9), whatever
//     the defaults and the pre-read hook left in it; it once read back as
//     they left it.
// 22. A counted array of numbers or single characters whose entry gives
//     further dimensions (dims {0, k}) holds rows of k values: it is written
//     "[n][k]" and n times k values, and read so, the first dimension the
//     count (the length member n), each row the entry's. A file giving one
//     dimension ("[n]" and n values, as the writer once wrote it) reads
//     those n values into the first of the rows' slots, as before.
// 23. A wide text holding a lone surrogate unit (a high one not followed by
//     a low one, or a low one with no high one before it) is written, in
//     every form, with each such unit as U+FFFD and the rest of the text as
//     it is, as the platform's converters write it; it reads back with
//     U+FFFD, one unit, in that unit's place. A file in an encoding that
//     lacks U+FFFD holds that encoding's substitute for it ("_"), as for
//     any character it lacks. (Such a text was once written empty, the
//     whole text lost, with success.)
//
// Lines that end a read
// 24. No writer makes these; a hand edit may. Among a structure's member
//     lines (named or numbered, the part's size given or not), an empty
//     line ends the structure's read with 0, every member after it unread;
//     a line with no level (a word, blanks alone, a member line without its
//     level number) ends it with the handle's status 99, and the member
//     given on the line just before it keeps what it held before (its value
//     is lost), the members before that one kept.

#include "coretools/ugc.h"

#include <cstdint>

struct dd_entry;

// How deep pointed structures of one read or write may nest; deeper input is
// a format error.
constexpr int UGC_STRUCT_DEPTH_LIMIT = 256;

// Comparison results of reals.
constexpr int UGC_DIFF_REAL_GREATER = 10;
constexpr int UGC_DIFF_REAL_LESS = -10;

// Writers: on success the byte count of the last put (0 when nothing was
// written); a failure answers its status negated, which no byte count can
// be: UGC_WRITE_REFUSED in a line form for a structure holding what no
// line carries (rule 15), counted in the handle's lines_refused; -92 for a
// handle that is not one, -26 for one in data format 2; a put's own
// failure stays -1. Each judges the structure once, at its call, and arms
// the line guard for it; the compact form refuses nothing. ugc_writestruct
// answers -1 when a write of the handle's buffer to its file failed inside
// the call, in every form, hooked or not. (They once answered 92 for a
// refusal, which could not be told from a last line of 92 bytes;
// ugc_write_structure once refused nothing; ugc_writestruct once answered
// a byte count for a structure whose buffer write had failed.)
constexpr int UGC_WRITE_REFUSED = -UGC_E_INVALID;
int ugc_writestruct(ugc_file* handle, int level, dd_entry* entry, void* structure, void* parent);
int ugc_write_structure(ugc_file* handle, int level, dd_entry* entry, void* structure,
                        void* parent);

// The compact form (the handle's part is binary): the result of the last
// nested call, 0 at the start.
int ugc22_write_structure(ugc_file* handle, int level, dd_entry* entry, void* structure,
                          void* parent);

// Bytes the structure's values take packed: 4 per pointer and per int,
// float or unsigned value, 4 per xarray or chunked length, 8 per double, 1
// per char, 2 per short, none for strings and longs (the packed format's
// sizes, not memory). Without a handle a temporary one is used. 0.
int ugc_packed_data_size(ugc_file* handle, int level, dd_entry* entry, void* structure,
                         void* parent, int* size);

// Readers: level is that of the member lines. 0, the handle's status, 26
// when the protection ended the read or the handle is raw ("memmap").
int ugc_readstruct(ugc_file* handle, int level, dd_entry* entry, void* slot);
int ugc_readstruct_toplevel(ugc_file* handle, int level, dd_entry* entry, void* slot);
int ugc_read_structure(ugc_file* handle, int level, dd_entry* entry, void* slot, void* memory);
// The compact form: members from the field headers at depth level and
// deeper. The handle's status.
int ugc22_read_struct(ugc_file* handle, int level, dd_entry* entry, void* slot, void* memory);
// Skips the field whose compact header is pending and everything nested in
// it (nesting past UGC_STRUCT_DEPTH_LIMIT is a format error); with first set
// and no header pending, nothing.
void ugc22_skip_field(ugc_file* handle, int level, int first);

// The entry a field line names in the structure entry's table (by number in
// numbered mode, else by its first word and "(" type text): its field-name
// record's page and index, the entry (null when the table has none) and the
// polymorphic member it went through. 1 when it went through one.
int ugc_get_entry_and_name(ugc_file* handle, const char* line, dd_entry* structure, int* page,
                           int* index, dd_entry** entry, dd_entry** polymorphic);
// The same for the next compact field header.
int ugc22_read_field_header(ugc_file* handle, dd_entry* structure, int* page, int* index,
                            dd_entry** entry, dd_entry** polymorphic);
// 1 when the line's field (by number in numbered mode, else its first word)
// is named name.
int ugc_id_line_matches(ugc_file* handle, const char* line, const char* name);
// The member named name (and, for a polymorphic member, its concrete entry
// named by type_text) in the structure entry's table; the polymorphic member
// into *polymorphic (null when none).
dd_entry* ugc_find_field(dd_entry* structure, const char* name, const char* type_text,
                         dd_entry** polymorphic);

// Copy: 0, 92 without a slot, 100 without memory, 99 when a string or an
// array could not be copied.
int ugc_copystruct(void* source, void* source_parent, dd_entry* entry, void* slot);
int ugc_copystruct_low(ugc_file* handle, void* source, void* source_parent, dd_entry* entry,
                       void* slot);
int ugc_copy_array(ugc_file* handle, void* source, dd_entry* struct_entry, dd_entry* member,
                   void* destination);

// Comparison: 0 when equal, else a signed difference (reals: +-10).
int ugc_diff_structs(dd_entry* entry, void* a, void* b, int deep, int shallow_top);
int ugc_diff(ugc_file* handle, dd_entry* entry, void* a, void* b, void* a_parent, void* b_parent,
             int deep, int level, int shallow_top);
int ugc_diff_value(ugc_file* handle, dd_entry* member, const void* a, const void* b);

// The process-wide scratch handle of the comparisons (made on first use).
ugc_file* ugc_scratch_handle();
int ugc_is_scratch_handle(const ugc_file* handle);
// Data slots (notify.h) of the scratch handle and of any handle; the
// handle's slots are released with it.
intptr_t* ugc_scratch_slot_get(int kind, int create);
void ugc_scratch_slot_free(int kind);
intptr_t* ugc_data_slot_get(ugc_file* handle, int kind, int create);
void ugc_data_slot_free(ugc_file* handle, int kind);

// The container's notification application "ugc_ops". Event 1: a tagged
// structure is about to be inserted.
constexpr int UGC_OPS_TAG_INSERT = 1;
// The two data words a listener registered with.
struct ugc_ops_data {
    intptr_t data1;
    intptr_t data2;
};
// A listener: its notify id, the event, the handle, the tag name, the
// options (it may change them) and its data; non-zero vetoes.
using ugc_ops_fn = int (*)(int notify_id, int event, ugc_file* handle, const wchar16* tag,
                           int* options, const ugc_ops_data* data);
int ugc_ops_app();
int ugc_ops_add(int event, ugc_ops_fn callback, intptr_t data1, intptr_t data2);
int ugc_ops_remove(int event, ugc_ops_fn callback);
int ugc_ops_remove_id(int event, int notify_id);
// Calls a listener the registry handed out (function and datum as given by
// kdx_notifications_get_next).
int ugc_ops_call(void (*function)(int, intptr_t), int notify_id, int event, ugc_file* handle,
                 const wchar16* tag, int* options, intptr_t datum);
