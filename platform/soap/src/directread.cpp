// The direct read: a call or a response read from the checked text straight
// into objects, without the document (reader.cpp), for the shapes the
// writer writes.
//
// Divisions, in order:
//   1. what the direct read takes
//   2. the envelope, a call and a response
//   3. tags, names and namespace bindings
//   4. texts and skipped content
//   5. values, references and objects
//   6. records and sequences
//   7. the entry points: declining

#include <climits>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "names.h"
#include "reader.h"
#include "readparts.h"
#include "xmltext.h"

namespace cipsoap {

// ---------------------------------------------------------------------------
// 1. what the direct read takes
// ---------------------------------------------------------------------------
//
// One pass over the checked text, building the objects as it goes: field
// tables matched by position, texts taken where they lie. It takes only what
// it fully understands, a subset the document reads the same way: no
// comments, CDATA, processing instructions or document types, and XML
// declarations only of version 1.0 in UTF-8; no carriage returns;
// references only the five named ones and the three the writer writes
// (&#xD; &#xA; &#x9;), in texts only; names of ASCII letters, digits, "_",
// "-" and "." with at most one prefix; namespace declarations on the
// envelope only; of the marker attributes only references to the
// receiver's objects (none to the sender's, no uninitialised values or
// base64 texts); records, sequences and the basic values only; no encoder.
// Anything else, a failed check, or an object-model exception on the way,
// and it drops what it built and declines; other exceptions (out of memory)
// take their normal path.

namespace {

inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Byte classes of the scans, one table look-up a byte.
struct ByteClasses {
    bool nameStart[256] = {};
    bool nameChar[256] = {};
    // Bytes that end an attribute value's plain run: a quote, or a byte the
    // direct read does not take in a value.
    bool valueStop[256] = {};
    constexpr ByteClasses() {
        for (int c = 0; c < 256; ++c) {
            const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
            nameStart[c] = letter;
            nameChar[c] = letter || (c >= '0' && c <= '9') || c == '-' || c == '.';
        }
        for (unsigned char c : {'"', '\'', '<', '>', '&', '\t', '\n'})
            valueStop[c] = true;
    }
};
constexpr ByteClasses kBytes;

inline bool nameStart(char c) { return kBytes.nameStart[static_cast<unsigned char>(c)]; }

inline bool nameChar(char c) { return kBytes.nameChar[static_cast<unsigned char>(c)]; }

// Where the name characters from p end. Sixteen bytes at a time where SSE2
// is there: names and values are short, and a byte loop's varying exit
// costs more than its work.
inline const char* nameEnd(const char* p, const char* const end) {
#if defined(__SSE2__)
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // As signed bytes those beyond ASCII are negative: in no range.
        auto in = [&](char lo, char hi) {
            return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(lo - 1))),
                                 _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(hi + 1))));
        };
        auto is = [&](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
        const __m128i name =
            _mm_or_si128(_mm_or_si128(_mm_or_si128(in('a', 'z'), in('A', 'Z')), in('0', '9')),
                         _mm_or_si128(is('_'), _mm_or_si128(is('-'), is('.'))));
        const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(name)) & 0xFFFFu;
        if (other != 0)
            return p + __builtin_ctz(other);
    }
#endif
    while (p < end && nameChar(*p))
        ++p;
    return p;
}

// Where an attribute value's plain run from p ends: at a quote, or at a
// byte the direct read does not take in a value.
inline const char* valueRunEnd(const char* p, const char* const end) {
#if defined(__SSE2__)
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        auto is = [&](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
        const __m128i stop = _mm_or_si128(
            _mm_or_si128(_mm_or_si128(is('"'), is('\'')), _mm_or_si128(is('<'), is('>'))),
            _mm_or_si128(is('&'), _mm_or_si128(is('\t'), is('\n'))));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
        if (mask != 0)
            return p + __builtin_ctz(mask);
    }
#endif
    while (p < end && !kBytes.valueStop[static_cast<unsigned char>(*p)])
        ++p;
    return p;
}

// Equal short texts (names, prefixes): a byte loop, no call.
inline bool sameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

// Calls visit(p) for every "<" and ">" from `p` to `end`, in order, until
// visit answers false. Sixteen bytes at a time where SSE2 is there: tags
// are a few bytes apart, too close for a search call per tag.
template <class Visit>
void forEachAngle(const char* p, const char* const end, Visit&& visit) {
#if defined(__SSE2__)
    const __m128i lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>');
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt))));
        while (mask != 0) {
            const int i = __builtin_ctz(mask);
            mask &= mask - 1;
            if (!visit(p + i))
                return;
        }
    }
#endif
    for (; p < end; ++p) {
        if ((*p == '<' || *p == '>') && !visit(p))
            return;
    }
}

// The fixed names as views, measured once.
constexpr std::string_view kRef = kAttrRef, kOwner = kAttrOwner, kUninit = kAttrUninit,
                           kEncoding = kAttrEncoding, kReceiver = kOwnerReceiver;

// Equal to `lower`, a name in lower case, in any case.
bool equalsIgnoringCase(std::string_view s, std::string_view lower) {
    if (s.size() != lower.size())
        return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
        if (c != lower[i])
            return false;
    }
    return true;
}

// The namespaces the direct read tells apart, classified once per binding.
enum class Ns { Other, Envelope, Xsi, Xsd, Marker };

Ns nsOf(std::string_view uri) {
    return uri == kUriEnvelope ? Ns::Envelope
           : uri == kUriXsi    ? Ns::Xsi
           : uri == kUriXsd    ? Ns::Xsd
           : uri == kUriMarker ? Ns::Marker
                               : Ns::Other;
}

}  // namespace

// ---------------------------------------------------------------------------
// 2. the envelope, a call and a response
// ---------------------------------------------------------------------------

class XmlReader::Direct {
public:
    Direct(XmlReader& r) : mR(r), mP(r.mText.data()), mEnd(r.mText.data() + r.mText.size()) {}

    // The envelope up to the body's first element, left in mTag.
    bool enter() {
        if (std::memchr(mP, '\r', static_cast<std::size_t>(mEnd - mP)))
            return false;
        if (!declaration())
            return false;
        skipSpace();
        if (!startTag(true) || mTag.empty)
            return false;
        std::string_view uri;
        if (!resolve(mTag.prefix, uri) || uri != kUriEnvelope || mTag.local != "Envelope")
            return false;
        mRootName = mTag.name;
        if (child(mRootName) != Next::Child)
            return false;
        if (!resolve(mTag.prefix, uri) || uri != kUriEnvelope || mTag.local != "Body" || mTag.empty)
            return false;
        mBodyName = mTag.name;
        return child(mBodyName) == Next::Child;
    }

    // After the body's element: the body's and the envelope's ends, then
    // nothing but white space.
    bool leave() {
        if (child(mBodyName) != Next::End)
            return false;
        if (child(mRootName) != Next::End)
            return false;
        skipSpace();
        return mP == mEnd;
    }

    bool call(xstring& name, std::vector<std::pair<xstring, xany>>& params) {
        if (!enter())
            return false;
        std::string_view uri;
        if (!resolve(mTag.prefix, uri) || uri == kUriEnvelope)
            return false;
        name = xstring(mTag.local);
        if (!mTag.empty) {
            const std::string_view el = mTag.name;
            for (;;) {
                const Next next = child(el);
                if (next == Next::Refused)
                    return false;
                if (next == Next::End)
                    break;
                if (!resolve(mTag.prefix, uri))
                    return false;
                xstring pname(mTag.local);
                xany v;
                if (!any(nullptr, v))
                    return false;
                params.emplace_back(std::move(pname), std::move(v));
            }
        }
        return leave();
    }

    // With `inPlace` given, a long string value whose text lies in the
    // reader's own buffer as received is not copied: `value` is left empty
    // and `inPlace` shows where the text lies, for the caller to take.
    bool response(xrtti* returnType, xstring& name, xany& value, bool& isVoid,
                  std::string_view* inPlace = nullptr) {
        if (!enter())
            return false;
        std::string_view uri;
        if (!resolve(mTag.prefix, uri) || (uri == kUriEnvelope && mTag.local == "Fault"))
            return false;
        name = xstring(mTag.local);
        isVoid = true;
        if (!mTag.empty) {
            const std::string_view el = mTag.name;
            const Next next = child(el);
            if (next == Next::Refused)
                return false;
            if (next == Next::Child) {
                isVoid = false;
                mTakeText = inPlace;
                if (!any(returnType, value))
                    return false;
                // Anything after the value: the document's read.
                if (child(el) != Next::End)
                    return false;
            }
        }
        return leave();
    }

private:
    // -----------------------------------------------------------------------
    // 3. tags, names and namespace bindings
    // -----------------------------------------------------------------------

    // What child() met.
    enum class Next { Refused, Child, End };
    struct Attr {
        std::string_view name, prefix, local;
        std::string_view value;
        bool xmlns;
    };
    struct Tag {
        std::string_view name, prefix, local;
        bool empty = false;
    };
    struct Bound {
        std::string_view prefix;
        std::string_view uri;
        Ns ns;
    };
    struct Info {
        bool nil = false;
        bool hasType = false;
        std::string_view typeUri, typeLocal;
        Ns typeNs = Ns::Other;
        bool hasRef = false;  // a reference to an object of the receiver's
        std::string_view ref;
    };

    void skipSpace() {
        const char* p = mP;
        while (p < mEnd && isSpace(*p))
            ++p;
        mP = p;
    }

    // The XML declaration the text may open with, when it says what the
    // document's read assumes: version 1.0, UTF-8 or no encoding named (the
    // name in any case), standalone yes or no; either quotes, blanks where
    // XML allows them. Any other declaration is left to the document.
    bool declaration() {
        if (!std::string_view(mP, static_cast<std::size_t>(mEnd - mP)).starts_with("<?xml"))
            return true;
        mP += 5;
        static constexpr std::string_view kNames[] = {"version", "encoding", "standalone"};
        constexpr std::size_t kCount = 3;
        std::size_t next = 0;  // version first, then encoding and standalone if any
        for (;;) {
            const char* before = mP;
            skipSpace();
            if (mEnd - mP >= 2 && mP[0] == '?' && mP[1] == '>') {
                mP += 2;
                return next > 0;
            }
            if (mP == before)
                return false;  // pseudo-attributes apart by white space
            const char* n = mP;
            while (mP < mEnd && *mP >= 'a' && *mP <= 'z')
                ++mP;
            const std::string_view name(n, static_cast<std::size_t>(mP - n));
            std::size_t at = next;
            while (at < kCount && name != kNames[at])
                ++at;
            if (at == kCount || (next == 0 && at != 0))
                return false;
            skipSpace();
            if (mP == mEnd || *mP != '=')
                return false;
            ++mP;
            skipSpace();
            if (mP == mEnd || (*mP != '"' && *mP != '\''))
                return false;
            const char quote = *mP++;
            const char* v = mP;
            while (mP < mEnd && *mP != quote)
                ++mP;
            if (mP == mEnd)
                return false;
            const std::string_view value(v, static_cast<std::size_t>(mP - v));
            ++mP;
            const bool meant = at == 0   ? value == "1.0"
                               : at == 1 ? equalsIgnoringCase(value, "utf-8")
                                         : value == "yes" || value == "no";
            if (!meant)
                return false;
            next = at + 1;
        }
    }

    // A name of our subset at p: letters first, at most one prefix. Answers
    // where it ends, or null when there is none. (The scans work on a local
    // pointer, which the compiler keeps in a register.)
    static const char* name(const char* p, const char* end, std::string_view& out,
                            std::string_view& prefix, std::string_view& local) {
        const char* const b = p;
        if (p == end || !nameStart(*p))
            return nullptr;
        p = nameEnd(p + 1, end);
        prefix = std::string_view();
        local = std::string_view(b, static_cast<std::size_t>(p - b));
        if (p < end && *p == ':') {
            const char* const l = ++p;
            if (p == end || !nameStart(*p))
                return nullptr;
            p = nameEnd(p + 1, end);
            prefix = local;
            local = std::string_view(l, static_cast<std::size_t>(p - l));
        }
        out = std::string_view(b, static_cast<std::size_t>(p - b));
        return p;
    }

    // A start tag at mP ("<" then a name) into mTag and mAttrs; the root's
    // namespace declarations become the bindings, anywhere else they decline.
    bool startTag(bool root) {
        const char* p = mP;
        const char* const end = mEnd;
        if (p == end || *p != '<')
            return false;
        p = name(p + 1, end, mTag.name, mTag.prefix, mTag.local);
        if (p == nullptr)
            return false;
        mAttrs.clear();
        for (;;) {
            const char* before = p;
            while (p < end && isSpace(*p))
                ++p;
            if (p == end)
                return false;
            if (*p == '>') {
                mP = p + 1;
                mTag.empty = false;
                return true;
            }
            if (*p == '/') {
                if (end - p < 2 || p[1] != '>')
                    return false;
                mP = p + 2;
                mTag.empty = true;
                return true;
            }
            if (p == before)
                return false;  // attributes apart by white space
            Attr a;
            p = name(p, end, a.name, a.prefix, a.local);
            if (p == nullptr)
                return false;
            if (end - p < 2 || p[0] != '=' || (p[1] != '"' && p[1] != '\''))
                return false;
            const char quote = p[1];
            p += 2;
            const char* v = p;
            for (;;) {
                p = valueRunEnd(p, end);
                if (p == end)
                    return false;
                if (*p == quote)
                    break;
                if (*p != '"' && *p != '\'')
                    return false;
                ++p;  // the other quote: plain text here
            }
            a.value = std::string_view(v, static_cast<std::size_t>(p - v));
            ++p;
            for (const Attr& o : mAttrs) {
                if (sameText(o.name, a.name))
                    return false;
            }
            a.xmlns = isXmlnsDeclaration(a.name);
            if (a.xmlns) {
                if (!root || mBindings.size() >= kMaxBindings)
                    return false;
                mBindings.push_back(Bound{declaredPrefix(a.name), a.value, nsOf(a.value)});
                forget();
            }
            mAttrs.push_back(a);
        }
    }

    // The next child of the element named `parent`, white space skipped:
    // Child with the child's start tag in mTag, or End with the parent's end
    // tag read; Refused for anything else.
    Next child(std::string_view parent) {
        skipSpace();
        if (mEnd - mP < 2 || *mP != '<')
            return Next::Refused;
        if (mP[1] == '/') {
            const char* p = mP + 2;
            const char* const end = mEnd;
            if (static_cast<std::size_t>(end - p) < parent.size() ||
                !sameText(std::string_view(p, parent.size()), parent))
                return Next::Refused;
            p += parent.size();
            while (p < end && isSpace(*p))
                ++p;
            if (p == end || *p != '>')
                return Next::Refused;
            mP = p + 1;
            --mDepth;
            return Next::End;
        }
        if (!startTag(false))
            return Next::Refused;
        if (mDepth + 1 > mR.mConfig.getMaxDepth())
            return Next::Refused;
        if (!mTag.empty)
            ++mDepth;
        return Next::Child;
    }

    bool resolve(std::string_view prefix, std::string_view& uri) const {
        Ns ns;
        return resolve(prefix, uri, ns);
    }

    bool resolve(std::string_view prefix, std::string_view& uri, Ns& ns) const {
        if (prefix.size() == 3 && prefix[0] == 'x' && prefix[1] == 'm' && prefix[2] == 'l') {
            uri = kUriXml;
            ns = Ns::Other;
            return true;
        }
        Resolved* memo = nullptr;
        if (!prefix.empty()) {
            memo = &mResolved[memoSlot(prefix)];
            if (sameText(memo->key, prefix)) {
                uri = memo->uri;
                ns = memo->ns;
                return true;
            }
        }
        for (auto it = mBindings.rbegin(); it != mBindings.rend(); ++it) {
            if (sameText(it->prefix, prefix)) {
                uri = it->uri;
                ns = it->ns;
                if (memo != nullptr)
                    *memo = Resolved{prefix, 0, uri, ns};
                return true;
            }
        }
        uri = std::string_view();
        ns = Ns::Other;
        return prefix.empty();
    }

    // The attributes of mTag as the document's scan reads them.
    bool info(Info& out) const {
        out = Info();
        for (const Attr& a : mAttrs) {
            if (a.xmlns || a.prefix.empty())
                continue;
            const std::string_view local = a.local;
            std::string_view uri;
            Ns ns;
            if (!resolve(a.prefix, uri, ns))
                return false;
            if (ns == Ns::Marker) {
                // References to the receiver's objects are taken; the
                // sender's, uninitialised values and base64 texts are not.
                if (sameText(local, kRef)) {
                    out.hasRef = true;
                    out.ref = a.value;
                } else if (sameText(local, kOwner)) {
                    if (!sameText(a.value, kReceiver))
                        return false;
                } else if (sameText(local, kUninit) || sameText(local, kEncoding)) {
                    return false;
                }
                continue;
            }
            if (ns != Ns::Xsi)
                continue;
            if (sameText(local, "nil")) {
                out.nil = isTrue(trim(a.value));
            } else if (sameText(local, "type")) {
                const std::string_view v = trim(a.value);
                if (v.empty())
                    return false;
                Resolved& memo = mTypes[memoSlot(v)];
                if (!sameText(memo.key, v)) {
                    // Prefix and local part; a second colon is refused.
                    std::size_t colon = std::string_view::npos;
                    for (std::size_t i = 0; i < v.size(); ++i) {
                        if (v[i] != ':')
                            continue;
                        if (colon != std::string_view::npos)
                            return false;
                        colon = i;
                    }
                    const std::string_view tp =
                        colon == std::string_view::npos ? std::string_view() : v.substr(0, colon);
                    if (v.size() - (colon + 1) == 0)
                        return false;
                    std::string_view uri;
                    Ns ns;
                    if (!resolve(tp, uri, ns))
                        return false;
                    memo = Resolved{v, colon + 1, uri, ns};
                }
                out.hasType = true;
                out.typeUri = memo.uri;
                out.typeNs = memo.ns;
                out.typeLocal = v.substr(memo.local);
            }
        }
        return true;
    }

    // -----------------------------------------------------------------------
    // 4. texts and skipped content
    // -----------------------------------------------------------------------

    // The rest of an element whose start tag was read: its content and end,
    // left unread as the document's read leaves it.
    bool skip(const Tag& tag) {
        if (tag.empty)
            return true;
        std::vector<std::string_view>& names = mSkipNames;
        names.clear();
        names.push_back(tag.name);
        while (!names.empty()) {
            // Text up to the next tag: passed over, as the document's read does.
            const char* lt =
                static_cast<const char*>(std::memchr(mP, '<', static_cast<std::size_t>(mEnd - mP)));
            if (lt == nullptr)
                return false;
            mP = lt;
            const Next next = child(names.back());
            if (next == Next::Refused)
                return false;
            if (next == Next::End)
                names.pop_back();
            else if (!mTag.empty)
                names.push_back(mTag.name);
        }
        return true;
    }

    // The text content of the element in mTag up to its end tag, references
    // replaced (in mDecoded when there are any).
    bool text(std::string_view& out) {
        if (mTag.empty) {
            out = std::string_view();
            return true;
        }
        const std::string_view el = mTag.name;
        const char* b = mP;
        const char* lt = mP;  // texts are short: a plain loop
        bool references = false;
        while (lt < mEnd && *lt != '<') {
            references |= *lt == '&';
            ++lt;
        }
        if (lt == mEnd)
            return false;
        out = std::string_view(b, static_cast<std::size_t>(lt - b));
        mP = lt;
        if (child(el) != Next::End)
            return false;
        if (!references)
            return true;
        mDecoded.clear();
        if (!appendUnescapedText(mDecoded, out))
            return false;
        out = mDecoded;
        return true;
    }

    // -----------------------------------------------------------------------
    // 5. values, references and objects
    // -----------------------------------------------------------------------

    // The element in mTag as readAny reads it.
    bool any(xrtti* expected, xany& out) {
        Info in;
        return info(in) && any(in, expected, out);
    }

    // The same with mTag's attributes read into `in`.
    bool any(const Info& in, xrtti* expected, xany& out) {
        std::string_view* const take = std::exchange(mTakeText, nullptr);  // this value's only
        if (in.nil) {
            out = xany::null();
            return skip(mTag);
        }
        if (in.hasRef) {
            xrcunihandle<xobject> h;
            if (!reference(in, h))
                return false;
            out = xany(h.get());
            return true;
        }
        xbasictype basic = xbasictype::Any;
        bool isBasic = false;
        if (in.hasType) {
            if (in.typeNs == Ns::Marker)
                return false;
            if (in.typeNs != Ns::Xsd)
                return object(in, expected, out);
            isBasic = true;
            if (!xsdBasicType(in.typeLocal, basic))
                return false;
        } else if (const xrttibasic* b = xrttibasic::cast(expected)) {
            isBasic = true;
            basic = b->getBasicType();
        } else if (!xrttiobject::cast(expected)) {
            isBasic = true;
        }
        if (!isBasic)
            return object(in, expected, out);
        std::string_view t;
        if (!text(t))
            return false;
        switch (basic) {
            case xbasictype::Int: {
                int v = 0;
                if (!cipS11nStringToInt(number(t), &v))
                    return false;
                out = xany(static_cast<std::int32_t>(v));
                return true;
            }
            case xbasictype::Bool: {
                unsigned char v = 0;
                if (!cipS11nStringToBool(number(t), &v))
                    return false;
                out = xany::fromBool(v);
                return true;
            }
            case xbasictype::Real: {
                double v = 0;
                if (!cipS11nStringToReal(number(t), &v))
                    return false;
                out = xany(v);
                return true;
            }
            case xbasictype::String:
            case xbasictype::Any:
                break;
        }
        if (take != nullptr && t.size() >= kTakenText && mR.mOwned != nullptr &&
            t.data() >= mR.mOwned->data() &&
            t.data() + t.size() <= mR.mOwned->data() + mR.mOwned->size() &&
            t.size() >= mR.mOwned->capacity() / 2) {
            *take = t;
            return true;
        }
        out = xany(xstring(t));
        return true;
    }

    const char* number(std::string_view t) {
        mNumber.assign(t);
        return mNumber.c_str();
    }

    bool object(const Info& in, xrtti* expected, xany& out) {
        xrcunihandle<xobject> h;
        if (!object(in, expected, h))
            return false;
        out = xany(h.get());
        return true;
    }

    // A reference to one of the receiver's objects, as readReference finds
    // it; the element's content is left unread.
    bool reference(const Info& in, xrcunihandle<xobject>& out) {
        if (mR.mMap == nullptr)
            return false;
        out = mR.mMap->getObject(xstring(in.ref));
        return out && skip(mTag);
    }

    // The element in mTag as readObject reads it, for records and sequences.
    bool object(const Info& in, xrtti* expected, xrcunihandle<xobject>& out) {
        if (in.hasRef)
            return reference(in, out);
        const cipS11nRtti* desc =
            in.hasType ? mR.findType(in.typeUri, in.typeLocal) : cipS11nRttiFindForClass(expected);
        if (!desc)
            return false;
        switch (desc->getS11nKind()) {
            case cipS11nKind::Interface:
            case cipS11nKind::Exception:
                return record(static_cast<const cipS11nRttiInterface*>(desc), out);
            case cipS11nKind::Sequence:
                return sequence(static_cast<const cipS11nRttiSequence*>(desc), out);
            default:
                return false;
        }
    }

    // -----------------------------------------------------------------------
    // 6. records and sequences
    // -----------------------------------------------------------------------

    static bool made(void* p, cipS11nToObject toObject, xrcunihandle<xobject>& out) {
        xobject* o = p && toObject ? toObject(p) : nullptr;
        if (!o)
            return false;
        out = xrcunihandle<xobject>(o);
        return true;
    }

    bool record(const cipS11nRttiInterface* desc, xrcunihandle<xobject>& out) {
        if (!desc->getCreate())
            return false;
        void* p = desc->getCreate()(mR.mCtx);
        if (!made(p, desc->getToObject(), out))
            return false;
        if (mTag.empty)
            return true;
        const std::string_view el = mTag.name;
        FieldTable fields(desc->getAttributes());
        for (;;) {
            const Next next = child(el);
            if (next == Next::Refused)
                return false;
            if (next == Next::End)
                return true;
            std::string_view uri;
            if (!resolve(mTag.prefix, uri))
                return false;
            const cipS11nRttiAttribute* attr = fields.match(mTag.local);
            if (!(attr ? field(p, attr) : skip(mTag)))
                return false;
        }
    }

    // The field element in mTag as applyField reads it.
    bool field(void* p, const cipS11nRttiAttribute* attr) {
        const cipS11nSetter& s = attr->getSetter();
        Info in;
        if (!info(in))
            return false;
        if (in.nil)
            return skip(mTag);
        switch (s.kind) {
            case cipS11nSetterKind::Text: {
                if (in.hasRef || (in.hasType && in.typeNs != Ns::Xsd))
                    return false;
                std::string_view t;
                if (!text(t))
                    return false;
                xstring value(t);
                if (s.mutableText) {
                    reinterpret_cast<cipS11nTextSetter>(s.fn)(p, value);
                } else {
                    reinterpret_cast<cipS11nConstTextSetter>(s.fn)(p, value);
                }
                return true;
            }
            case cipS11nSetterKind::Value: {
                xany v;
                if (!any(in, attr->getType(), v))
                    return false;
                reinterpret_cast<cipS11nValueSetter>(s.fn)(p, std::move(v));
                return true;
            }
            case cipS11nSetterKind::Object: {
                xrcunihandle<xobject> h;
                if (!object(in, attr->getType(), h))
                    return false;
                reinterpret_cast<cipS11nObjectSetter>(s.fn)(p, h.get());
                return true;
            }
            case cipS11nSetterKind::None:
                return skip(mTag);
        }
        return false;
    }

    // Child elements of the element whose start tag ends at mP, counted
    // ahead of reading them (a sequence is made with its length). -1 for
    // markup the direct read does not take.
    long countChildren() const {
        long n = 0, result = -1;
        int depth = 0;
        bool inTag = false;  // after a start tag's "<", before its ">"
        forEachAngle(mP, mEnd, [&](const char* p) {
            if (*p == '>') {
                // No ">" in an attribute value the direct read takes; one
                // in text is passed over.
                if (inTag) {
                    inTag = false;
                    if (depth == 0)
                        ++n;
                    if (p[-1] != '/')
                        ++depth;
                }
                return true;
            }
            if (inTag)
                return true;
            if (mEnd - p < 2)
                return false;
            if (p[1] == '/') {
                if (--depth < 0) {
                    result = n;
                    return false;
                }
                return true;
            }
            if (!nameStart(p[1]))
                return false;
            inTag = true;
            return true;
        });
        return result;
    }

    bool sequence(const cipS11nRttiSequence* desc, xrcunihandle<xobject>& out) {
        const long n = mTag.empty ? 0 : countChildren();
        if (n < 0 || n > INT_MAX)
            return false;
        void* p = desc->getCreateCapacity()
                      ? desc->getCreateCapacity()(mR.mCtx, static_cast<int>(n))
                  : desc->getCreate() ? desc->getCreate()(mR.mCtx)
                                      : nullptr;
        if (!made(p, desc->getToObject(), out))
            return false;
        const xrttisequence* seqRtti = xrttisequence::cast(desc->getRtti());
        xrtti* elemRtti = seqRtti ? seqRtti->getElementType() : nullptr;
        const cipS11nSetter& s = desc->getElementSetter();
        if (s.kind == cipS11nSetterKind::None && n > 0)
            return false;
        if (mTag.empty)
            return true;
        const std::string_view el = mTag.name;
        int index = 0;
        for (;; ++index) {
            const Next next = child(el);
            if (next == Next::Refused)
                return false;
            if (next == Next::End)
                return index == n;
            Info in;
            if (!info(in))
                return false;
            switch (s.kind) {
                case cipS11nSetterKind::Text: {
                    if (in.hasRef)
                        return false;
                    xstring value;
                    if (in.nil) {
                        if (!skip(mTag))
                            return false;
                    } else {
                        std::string_view t;
                        if (!text(t))
                            return false;
                        value = xstring(t);
                    }
                    if (s.mutableText) {
                        reinterpret_cast<cipS11nElementTextSetter>(s.fn)(p, index, value);
                    } else {
                        reinterpret_cast<cipS11nElementConstTextSetter>(s.fn)(p, index, value);
                    }
                    break;
                }
                case cipS11nSetterKind::Value: {
                    xany v;
                    if (!any(in, elemRtti, v))
                        return false;
                    reinterpret_cast<cipS11nElementValueSetter>(s.fn)(p, index, std::move(v));
                    break;
                }
                case cipS11nSetterKind::Object: {
                    auto set = reinterpret_cast<cipS11nElementObjectSetter>(s.fn);
                    if (in.nil) {
                        if (!skip(mTag))
                            return false;
                        set(p, index, nullptr);
                    } else {
                        xrcunihandle<xobject> e;
                        if (!object(in, elemRtti, e))
                            return false;
                        set(p, index, e.get());
                    }
                    break;
                }
                case cipS11nSetterKind::None:
                    return false;
            }
        }
    }

    XmlReader& mR;
    const char* mP;
    const char* const mEnd;
    Tag mTag;
    std::vector<Attr> mAttrs;
    std::vector<Bound> mBindings;
    std::vector<std::string_view> mSkipNames;
    std::string_view mRootName, mBodyName;
    int mDepth = 1;  // of the element whose content is read (the envelope's is 1)
    std::string mDecoded;
    std::string mNumber;
    // Where the next value may be left in place (response); taken by any().
    std::string_view* mTakeText = nullptr;
    // A text is left in place from this length, and when it fills at least
    // half of its buffer, which it then keeps: a short one is copied and
    // its buffer kept for the next message.
    static constexpr std::size_t kTakenText = std::size_t{64} << 10;
    // What prefixes and xsi:type values meant when last met, by a slot of
    // their size and last byte: elements repeat a few of each, and each is
    // resolved once. Valid while the bindings stay as they are.
    struct Resolved {
        std::string_view key;
        std::size_t local;  // a type value's local part starts here
        std::string_view uri;
        Ns ns;
    };
    static constexpr std::size_t kMemoSlots = 64;
    static std::size_t memoSlot(std::string_view key) {
        return (key.size() * 31 + static_cast<unsigned char>(key.back())) % kMemoSlots;
    }
    void forget() {
        for (std::size_t i = 0; i < kMemoSlots; ++i)
            mResolved[i] = mTypes[i] = Resolved{};
    }
    mutable Resolved mResolved[kMemoSlots] = {};
    mutable Resolved mTypes[kMemoSlots] = {};
};

// ---------------------------------------------------------------------------
// 7. the entry points: declining
// ---------------------------------------------------------------------------

namespace {

// Runs a direct read; an object-model exception on the way (a setter's, say)
// declines it too: the document's read meets the same one, or refuses the
// text first. Any other exception (out of memory) is no cause to read again
// with the heavier document and leaves as the document's read would let it.
template <class Read>
bool declineOnThrow(Read&& read) {
    bool ok = false;
    xtry<xthrowable>([&] { ok = read(); }, [&](xthrowable*) { ok = false; });
    return ok;
}

}  // namespace

bool XmlReader::directCall(cipXMLSoapCall& call) {
    if (mConfig.getEncoder() != nullptr)
        return false;
    xstring name;
    std::vector<std::pair<xstring, xany>> params;
    if (!declineOnThrow([&] { return Direct(*this).call(name, params); }))
        return false;
    call.clear();
    call.setName(name);
    for (auto& [pname, value] : params)
        call.addParam(pname, std::move(value));  // a long text is not copied again
    return true;
}

bool XmlReader::directResponse(cipXMLSoapResponse& response) {
    if (mConfig.getEncoder() != nullptr)
        return false;
    xrtti* returnType = response.getReturnType();
    xstring name;
    xany value;
    bool isVoid = true;
    std::string_view inPlace;
    if (!declineOnThrow(
            [&] { return Direct(*this).response(returnType, name, value, isVoid, &inPlace); }))
        return false;
    if (inPlace.data() != nullptr) {
        // The value's text moves to its buffer's start and the buffer becomes
        // the value: the received text read in place, not copied.
        std::string& text = *mOwned;
        std::memmove(text.data(), inPlace.data(), inPlace.size());
        text.resize(inPlace.size());
        value = xany(xstring(std::move(text)));
        text = std::string();
        mText = std::string_view();
    }
    response.clear();
    response.setReturnType(returnType);
    response.setName(name);
    if (isVoid) {
        response.setKind(cipXMLSoapResponseVoid);
    } else {
        response.setObject(std::move(value));
        response.setKind(cipXMLSoapResponseValue);
    }
    return true;
}

}  // namespace cipsoap
