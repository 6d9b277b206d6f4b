/*
 * Turns a tree of components into indented "object ... end" text and builds or fills a tree from
 * such text. TLexer and TParser first turn the whole text into plain TText values, so a syntax
 * error is raised before a component is touched; TReader then walks those values and sets
 * properties through the registered class information. References to components and methods are
 * queued and resolved once the tree exists, because a name may be used before its object appears.
 * TWriter walks live components and emits the same syntax. An optional TDesignInfo keeps method
 * names as text, overrides written values and can gather faults.
 */
#include "Streaming.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

// ---------------------------------------------------------------------------------------------
// The description as read, before any component exists.

struct TTextProp;
// A property holds a value and a value can hold items, so the forward declaration above breaks the
// cycle. std::vector accepts an element type that is still incomplete here, provided it is
// complete before the vector's members are used.
struct TTextItem {
    int Line = 0;
    std::vector<TTextProp> Props;
};
// K tells which field is filled: Int for KInt, Str for KStr and KIdent, Names for KSet, List for
// KList, Items for KCollection and Bytes for KBinary. The others keep their defaults, so test K
// before reading one.
struct TTextValue {
    enum Kind { KInt, KStr, KIdent, KSet, KList, KCollection, KBinary } K = KInt;
    int Line = 0;
    int64_t Int = 0;
    String Str; // string or identifier
    std::vector<String> Names;
    std::vector<TTextValue> List;
    std::vector<TTextItem> Items;
    TBytes Bytes;
};
// Name may be a dotted path such as Font.Size. It stays whole here and is split by
// TReader::ReadProp.
struct TTextProp {
    String Name;
    TTextValue Value;
    int Line = 0;
};
// Name is empty for an object written without one. Props and Children each keep their own order,
// but how they were mixed in the text is lost: the reader applies the properties of an object
// before it creates its children.
struct TTextObject {
    String Name, Class;
    int Line = 0;
    std::vector<TTextProp> Props;
    std::vector<TTextObject> Children;
};

[[noreturn]] void Fail(int Line, const String& What) {
    throw EReadError(Line, What);
}

// What new components of a class are named after: TButton gives Button1, Button2.
String NameBase(const String& ClassName) {
    // The length test keeps a class named just T from giving an empty base. A name without the
    // leading letter is used whole.
    return ClassName.size() > 1 && (ClassName[0] == 'T' || ClassName[0] == 't') ? ClassName.substr(1) : ClassName;
}

String JoinNames(const std::vector<String>& Names) {
    String out;
    for (const String& n : Names)
        out += (out.empty() ? "" : ", ") + n;
    return out;
}

// The first byte carries the highest bits and the length mark, and each later byte carries six
// bits. For example 0xE9 gives 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29). The caller limits codes to
// 0x10FFFF, so four bytes are enough.
void AppendUtf8(String& S, uint32_t C) {
    if (C < 0x80) {
        S += static_cast<char>(C);
    } else if (C < 0x800) {
        S += static_cast<char>(0xC0 | (C >> 6));
        S += static_cast<char>(0x80 | (C & 0x3F));
    } else if (C < 0x10000) {
        S += static_cast<char>(0xE0 | (C >> 12));
        S += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
        S += static_cast<char>(0x80 | (C & 0x3F));
    } else {
        S += static_cast<char>(0xF0 | (C >> 18));
        S += static_cast<char>(0x80 | ((C >> 12) & 0x3F));
        S += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
        S += static_cast<char>(0x80 | (C & 0x3F));
    }
}

bool IsIdentStart(char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || C == '_'; }
bool IsDigit(char C) { return C >= '0' && C <= '9'; }
// The -1 for other characters also serves the lexer as its test for where a run of hexadecimal
// digits ends.
int HexValue(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
}

// Text is set for identifiers, strings and symbols, Int for numbers and Bytes for binary data. A
// token starts as End, so TLexer::Next can return an untouched one when the text runs out.
struct TToken {
    enum Kind { Ident, Integer, Str, Symbol, Binary, End } K = End;
    String Text;
    int64_t Int = 0;
    TBytes Bytes;
    int Line = 0;
    // The kind is tested as well as the text, so a quoted string holding just "=" is not taken for
    // the symbol.
    bool Is(char Sym) const { return K == Symbol && Text.size() == 1 && Text[0] == Sym; }
    // The words object, end and item are plain identifiers to the lexer; they gain their meaning
    // only where the parser asks for them with this test.
    bool IsWord(const char* Word) const { return K == Ident && SameText(Text, Word); }
};

class TLexer {
public:
    explicit TLexer(const String& S) : FS(S) {}

    // The first character decides the kind of token. A minus sign counts only when a digit or $
    // follows, and elsewhere it is an unexpected character. At the end of the text every further
    // call returns End again.
    TToken Next() {
        SkipBlanks();
        TToken t;
        // The line where the token starts. Errors for unterminated strings and binary data name
        // this line, since that is where the opening mark stands.
        t.Line = FLine;
        if (FPos >= FS.size()) return t;
        char c = FS[FPos];
        if (IsIdentStart(c)) {
            t.K = TToken::Ident;
            // Dots belong to the identifier, so Font.Size arrives as one token. The parser
            // therefore has to refuse dots itself in component and class names.
            while (FPos < FS.size() && (IsIdentStart(FS[FPos]) || IsDigit(FS[FPos]) || FS[FPos] == '.'))
                t.Text += FS[FPos++];
            return t;
        }
        if (IsDigit(c) || c == '$' || (c == '-' && FPos + 1 < FS.size() && (IsDigit(FS[FPos + 1]) || FS[FPos + 1] == '$')))
            return Number(t);
        if (c == '\'' || c == '#') return Quoted(t);
        if (c == '{') return BinaryData(t);
        if (String("=()[]<>,:+").find(c) != String::npos) {
            t.K = TToken::Symbol;
            t.Text = String(1, c);
            ++FPos;
            return t;
        }
        Fail(FLine, String("unexpected character '") + c + "'");
    }

private:
    // Line ends are counted here and in BinaryData, the two places that step over them. A new kind
    // of token that can span lines must count them too, or later errors name the wrong line.
    void SkipBlanks() {
        while (FPos < FS.size()) {
            char c = FS[FPos];
            if (c == '\n') ++FLine;
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
                ++FPos;
            else
                break;
        }
    }

    TToken Number(TToken& T) {
        bool negative = false;
        if (FS[FPos] == '-') {
            negative = true;
            ++FPos;
        }
        // The digits are gathered unsigned, so a number that is too long wraps in a defined way
        // until the digit count rejects it. Eighteen decimal digits stay below 2^63, so the later
        // conversion to a signed value fits.
        uint64_t value = 0;
        int digits = 0;
        // An example of the sign rule below: $FF000000 has eight digits and reads as 4278190080,
        // which becomes -16777216. $0FF000000 has nine digits and stays 4278190080.
        if (FS[FPos] == '$') {
            ++FPos;
            while (FPos < FS.size() && HexValue(FS[FPos]) >= 0) {
                value = value * 16 + static_cast<uint64_t>(HexValue(FS[FPos++]));
                ++digits;
            }
            // Colours and other 32-bit values written in hexadecimal keep their sign bit.
            if (digits <= 8 && value > 0x7FFFFFFFu) value = static_cast<uint64_t>(static_cast<int32_t>(value));
        } else {
            while (FPos < FS.size() && IsDigit(FS[FPos])) {
                value = value * 10 + static_cast<uint64_t>(FS[FPos++] - '0');
                ++digits;
            }
        }
        if (digits == 0 || digits > 18) Fail(FLine, "invalid number");
        // Without this test 1.5 or 10px would be cut into a number and a second token, and the
        // error would then come from the parser in less clear words.
        if (FPos < FS.size() && (FS[FPos] == '.' || IsIdentStart(FS[FPos])))
            Fail(FLine, "only whole numbers are supported");
        T.K = TToken::Integer;
        T.Int = negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
        return T;
    }

    // 'text' parts (a doubled quote inside) and #code parts, written next to each other.
    TToken Quoted(TToken& T) {
        // All adjoining parts go into one token: 'It''s'#10'x' gives It's, a line feed and x. A
        // blank between two parts ends the token.
        T.K = TToken::Str;
        while (FPos < FS.size() && (FS[FPos] == '\'' || FS[FPos] == '#')) {
            if (FS[FPos] == '#') {
                ++FPos;
                uint32_t code = 0;
                int digits = 0;
                bool hex = FPos < FS.size() && FS[FPos] == '$';
                if (hex) ++FPos;
                // At most eight digits are taken, and neither 99999999 nor $FFFFFFFF exceeds 32
                // bits. The code cannot wrap round to a small value and slip past the range check
                // below. #233 and #$E9 give the same character.
                while (FPos < FS.size() && (hex ? HexValue(FS[FPos]) >= 0 : IsDigit(FS[FPos])) && digits < 8) {
                    code = code * (hex ? 16 : 10) + static_cast<uint32_t>(hex ? HexValue(FS[FPos]) : FS[FPos] - '0');
                    ++FPos;
                    ++digits;
                }
                if (digits == 0 || code > 0x10FFFF) Fail(FLine, "invalid character code after #");
                AppendUtf8(T.Text, code);
                continue;
            }
            ++FPos;
            for (;;) {
                // A string may not cross a line end, so no line is counted in this loop. Longer
                // text is joined with '+' by TParser::Value.
                if (FPos >= FS.size() || FS[FPos] == '\n') Fail(T.Line, "unterminated string");
                char c = FS[FPos++];
                if (c == '\'') {
                    if (FPos < FS.size() && FS[FPos] == '\'') {
                        T.Text += '\'';
                        ++FPos;
                        continue;
                    }
                    break;
                }
                T.Text += c;
            }
        }
        return T;
    }

    TToken BinaryData(TToken& T) {
        T.K = TToken::Binary;
        ++FPos;
        // The first digit of a byte waits here, and -1 means that none is waiting. Blanks and line
        // ends are skipped even between the two digits. {4A 6F} gives the bytes 0x4A and 0x6F.
        int high = -1;
        for (;;) {
            if (FPos >= FS.size()) Fail(T.Line, "unterminated binary data");
            char c = FS[FPos++];
            if (c == '}') break;
            if (c == '\n') ++FLine;
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
            int v = HexValue(c);
            if (v < 0) Fail(FLine, "invalid character in binary data");
            if (high < 0) {
                high = v;
            } else {
                T.Bytes.push_back(static_cast<uint8_t>(high * 16 + v));
                high = -1;
            }
        }
        // A digit still waiting at the closing brace has no partner, so the data is refused rather
        // than padded.
        if (high >= 0) Fail(FLine, "binary data has an odd number of digits");
        return T;
    }

    // The text is not copied, so the string given to the constructor must outlive the lexer.
    const String& FS;
    size_t FPos = 0;
    int FLine = 1;
};

// A recursive descent parser that looks one token ahead. FTok is the next token not yet used: each
// parsing method starts with it on its first token and leaves it just past its last. The
// constructor reads the first token, so a bad character at the start of the text already throws
// there.
class TParser {
public:
    explicit TParser(const String& S) : FLex(S) { Advance(); }

    // Accepts exactly one object. Anything but blanks after its end is an error, so a stray "end"
    // in the middle of the text does not silently cut off the rest.
    TTextObject Parse() {
        TTextObject root = Object();
        if (FTok.K != TToken::End) Fail(FTok.Line, "text after the final 'end'");
        return root;
    }
    // Object blocks one after another (what copying components writes).
    std::vector<TTextObject> ParseObjects() {
        // An empty text is valid here and gives an empty list, whereas Parse demands an object.
        std::vector<TTextObject> objects;
        while (FTok.K != TToken::End)
            objects.push_back(Object());
        return objects;
    }

private:
    void Advance() { FTok = FLex.Next(); }
    TToken Take() {
        // The copy must be made before Advance, which overwrites FTok.
        TToken t = FTok;
        Advance();
        return t;
    }
    void Expect(char Sym, const char* What) {
        if (!FTok.Is(Sym)) Fail(FTok.Line, String("expected ") + What);
        Advance();
    }
    String Describe(const TToken& T) {
        switch (T.K) {
        case TToken::End: return "the end of the text";
        case TToken::Str: return "a string";
        case TToken::Integer: return "a number";
        case TToken::Binary: return "binary data";
        // Identifiers and symbols end up here, the two kinds whose Text can be shown as it is.
        default: return "'" + T.Text + "'";
        }
    }

    // Reads "object Name: TClass" or "object TClass" with everything up to the matching end.
    // Nested objects recurse, and each call uses up its own end, so the first end seen in the loop
    // belongs to this object.
    TTextObject Object() {
        if (!FTok.IsWord("object")) Fail(FTok.Line, "expected 'object', found " + Describe(FTok));
        TTextObject obj;
        obj.Line = FTok.Line;
        Advance();
        if (FTok.K != TToken::Ident) Fail(FTok.Line, "expected a component name after 'object'");
        obj.Name = Take().Text;
        if (FTok.Is(':')) {
            Advance();
            if (FTok.K != TToken::Ident) Fail(FTok.Line, "expected a class name after ':'");
            obj.Class = Take().Text;
        } else {
            // "object TClass" names no component.
            obj.Class = obj.Name;
            obj.Name.clear();
        }
        if (obj.Name.find('.') != String::npos || obj.Class.find('.') != String::npos)
            Fail(obj.Line, "invalid component or class name");
        for (;;) {
            // The words end and object are tested before a property is tried. They are identifiers
            // too and would otherwise be read as property names.
            if (FTok.IsWord("end")) {
                Advance();
                return obj;
            }
            if (FTok.IsWord("object")) {
                obj.Children.push_back(Object());
                continue;
            }
            if (FTok.K == TToken::End) Fail(FTok.Line, "missing 'end' of object " + obj.Name);
            obj.Props.push_back(Property());
        }
    }

    TTextProp Property() {
        if (FTok.K != TToken::Ident) Fail(FTok.Line, "expected a property name, found " + Describe(FTok));
        TTextProp p;
        p.Line = FTok.Line;
        p.Name = Take().Text;
        if (!FTok.Is('=')) Fail(FTok.Line, "expected '=' after " + p.Name);
        Advance();
        p.Value = Value();
        return p;
    }

    // Reads one value of any kind and leaves FTok behind it. Values nest through list elements and
    // through the properties of collection items. The line noted is where the value starts, which
    // later messages about a wrong type refer to.
    TTextValue Value() {
        TTextValue v;
        v.Line = FTok.Line;
        switch (FTok.K) {
        case TToken::Integer:
            v.K = TTextValue::KInt;
            v.Int = Take().Int;
            return v;
        case TToken::Str:
            v.K = TTextValue::KStr;
            v.Str = Take().Text;
            while (FTok.Is('+')) { // a long string continued on the next line
                Advance();
                if (FTok.K != TToken::Str) Fail(FTok.Line, "expected a string after '+'");
                v.Str += Take().Text;
            }
            return v;
        case TToken::Ident:
            v.K = TTextValue::KIdent;
            v.Str = Take().Text;
            return v;
        case TToken::Binary:
            v.K = TTextValue::KBinary;
            v.Bytes = Take().Bytes;
            return v;
        // Symbols go on to the bracket tests below, which choose between a set, a list and a
        // collection.
        case TToken::Symbol: break;
        case TToken::End: Fail(FTok.Line, "expected a value, found the end of the text");
        }
        if (FTok.Is('[')) {
            v.K = TTextValue::KSet;
            Advance();
            // Elements need a comma between them and none after the last; [] is an empty set. The
            // end of the text is not an identifier, so an unclosed set fails here instead of
            // looping.
            while (!FTok.Is(']')) {
                if (FTok.K != TToken::Ident) Fail(FTok.Line, "expected a set element name");
                v.Names.push_back(Take().Text);
                if (FTok.Is(',')) {
                    Advance();
                    if (FTok.Is(']')) Fail(FTok.Line, "expected a set element after ','");
                } else if (!FTok.Is(']')) {
                    Fail(FTok.Line, "expected ',' or ']' in a set");
                }
            }
            Advance();
            return v;
        }
        if (FTok.Is('(')) {
            v.K = TTextValue::KList;
            Advance();
            // List elements are separated by blanks alone. A symbol cannot start an element, so
            // lists, sets and collections cannot be nested in a list. Two strings joined by '+'
            // count as one element.
            while (!FTok.Is(')')) {
                if (FTok.K == TToken::End || FTok.K == TToken::Symbol)
                    Fail(FTok.Line, "expected a list element or ')', found " + Describe(FTok));
                v.List.push_back(Value());
            }
            Advance();
            return v;
        }
        if (FTok.Is('<')) {
            v.K = TTextValue::KCollection;
            Advance();
            while (!FTok.Is('>')) {
                if (!FTok.IsWord("item")) Fail(FTok.Line, "expected 'item' or '>' in a collection");
                TTextItem item;
                item.Line = FTok.Line;
                Advance();
                // An end inside a nested collection has been used up by the inner Value call, so
                // the one seen here closes this item.
                while (!FTok.IsWord("end")) {
                    if (FTok.K == TToken::End) Fail(item.Line, "missing 'end' of a collection item");
                    item.Props.push_back(Property());
                }
                Advance();
                v.Items.push_back(std::move(item));
            }
            Advance();
            return v;
        }
        Fail(FTok.Line, "expected a value, found " + Describe(FTok));
    }

    TLexer FLex;
    TToken FTok;
};

// ---------------------------------------------------------------------------------------------
// Class hooks, inherited from the nearest class that sets them.

template <class Hook>
const Hook* FindHook(const TComponent* C, Hook TClassInfo::*Member) {
    // typeid(*C) gives the actual class of the object rather than the declared one. The search
    // goes up through the ancestors past classes whose hook is empty, and returns null when none
    // sets it.
    const TClassInfo* info = FindClassInfo(typeid(*C));
    for (; info; info = ParentClassInfo(info))
        if (info->*Member) return &(info->*Member);
    return nullptr;
}

// Null means either that the class has no such hook or that the component has no parent at the
// moment. ChildrenOf treats both alike.
TComponent* ParentComponentOf(TComponent* C) {
    auto* hook = FindHook(C, &TClassInfo::GetParentComponent);
    return hook ? (*hook)(C) : nullptr;
}

// Children come from the class's own hook. For the root, the components it owns that have no
// parent are added, since otherwise nothing would lead the writer to them. Owned components that
// do have a parent are left to that parent's hook, which keeps them from being listed twice.
std::vector<TComponent*> ChildrenOf(TComponent* C, TComponent* Root) {
    std::vector<TComponent*> children;
    if (auto* hook = FindHook(C, &TClassInfo::GetChildren)) (*hook)(C, Root, children);
    if (C == Root)
        for (int i = 0; i < Root->ComponentCount(); ++i) {
            TComponent* owned = Root->Components(i);
            if (!ParentComponentOf(owned)) children.push_back(owned);
        }
    return children;
}

template <class Entry>
const Entry* FindInClassChain(const TComponent* Root, std::vector<Entry> TClassInfo::*List, const String& Name) {
    // The search begins at the class of Root itself, so an entry of a derived class hides one of
    // the same name in an ancestor.
    for (const TClassInfo* info = FindClassInfo(typeid(*Root)); info; info = ParentClassInfo(info))
        for (const Entry& e : info->*List)
            if (SameText(e.Name, Name)) return &e;
    return nullptr;
}

const TFieldInfo* FindField(const TComponent* Root, const String& Name) {
    return FindInClassChain<TFieldInfo>(Root, &TClassInfo::Fields, Name);
}
const TMethodInfo* FindMethod(const TComponent* Root, const String& Name) {
    return FindInClassChain<TMethodInfo>(Root, &TClassInfo::Methods, Name);
}

// ---------------------------------------------------------------------------------------------
// Reading.

class TReader {
public:
    // Root receives the description and owns each component created. With a null Design the class
    // must match and methods are bound to real code. A reader serves one read: FCreated and the
    // queued references are not reset between calls.
    TReader(TComponent* Root, TDesignInfo* Design) : FRoot(Root), FDesign(Design) {}

    // The steps depend on their order: properties and children first, then the queued references,
    // then Loaded, which thus finds the references set. If a step throws, the components created
    // are deleted and the root is left to the caller.
    void Read(const TTextObject& Text) {
        const TClassInfo& info = ClassInfoOf(FRoot);
        // With design information the root object may be of another class than the text names. The
        // name is recorded instead of compared, and TWriter::Object writes it back.
        if (FDesign)
            FDesign->RootClass = Text.Class;
        else if (!SameText(info.Name, Text.Class))
            Fail(Text.Line, "the description is of class " + Text.Class + ", not " + info.Name);
        FRoot->BeginLoading();
        try {
            if (!Text.Name.empty()) Guard(Text.Line, Text.Name, [&] { FRoot->SetName(Text.Name); });
            ReadProps(FRoot, Text.Props, Text.Name);
            ReadChildren(FRoot, Text.Children);
            ResolveAll();
        } catch (...) {
            // Backwards, because a parent is created before its children: each child is gone
            // before its parent is deleted.
            for (auto it = FCreated.rbegin(); it != FCreated.rend(); ++it)
                Free(*it);
            throw;
        }
        // RunLoaded switched off leaves out Loaded for the root and for the new components alike.
        if (FDesign && !FDesign->RunLoaded) return;
        FRoot->Loaded();
        for (TComponent* c : FCreated) c->Loaded();
    }

    // Pasting: the blocks become components of the root, inside Parent.
    std::vector<TComponent*> ReadInto(TComponent* Parent, std::vector<TTextObject>& Blocks) {
        // Names handed out or kept in this paste. All blocks are renamed before anything is
        // created, so FindComponent cannot yet see them and this list must stand in for it.
        std::vector<String> taken;
        for (TTextObject& t : Blocks)
            Rename(t, taken);
        size_t first = FCreated.size();
        std::vector<TComponent*> tops;
        try {
            for (TTextObject& t : Blocks) {
                // ReadChild records a component before it reads that component's children, so the
                // entry at this index is the top of the block. If the block failed before its
                // component was recorded and the fault was gathered, the list has not grown and
                // the block has no top to return.
                size_t before = FCreated.size();
                ReadChildren(Parent, std::vector<TTextObject>{t});
                if (FCreated.size() > before) tops.push_back(FCreated[before]);
            }
            ResolveAll();
        } catch (...) {
            for (auto it = FCreated.rbegin(); it != FCreated.rend(); ++it)
                Free(*it);
            throw;
        }
        for (size_t i = first; i < FCreated.size(); ++i)
            FCreated[i]->Loaded();
        return tops;
    }

private:
    // A reference to a component or method, waiting for ResolveAll. Obj is the object whose
    // property is to be set and Where its path for messages. The pointers own nothing, so an entry
    // must be dropped when Obj is freed before the end of the read.
    struct TFixup {
        TPersistent* Obj;
        const TPropInfo* Prop;
        String Name;
        String Where;
        int Line;
        std::vector<TCollection*> Within; // the collections whose items hold Obj, outermost first
    };

    void Free(TComponent* C) {
        // The design entries are keyed by address. They have to go before the object does, or a
        // later object at the same address would pick them up.
        if (FDesign) FDesign->Forget(C);
        delete C;
    }

    // A name taken (by the root's components or by an earlier block) is replaced by a free one.
    void Rename(TTextObject& T, std::vector<String>& Taken) {
        // Components without a name stay without one. If the root holds Button1 and a TButton
        // block is also called Button1, the loop finds Button1 taken and settles on Button2.
        // Children share the list, so names are also unique within a block.
        if (!T.Name.empty()) {
            auto used = [&](const String& N) {
                return FRoot->FindComponent(N) || SameText(N, FRoot->Name()) ||
                       std::any_of(Taken.begin(), Taken.end(),
                                   [&](const String& O) { return SameText(O, N); });
            };
            if (used(T.Name)) {
                String base = NameBase(T.Class);
                for (int i = 1;; ++i)
                    if (!used(base + IntToStr(i))) {
                        T.Name = base + IntToStr(i);
                        break;
                    }
            }
            Taken.push_back(T.Name);
        }
        for (TTextObject& child : T.Children)
            Rename(child, Taken);
    }

    // A fault is gathered when the designer or the checker asks for them all; else it ends the read.
    template <class Fn> void Gather(Fn&& F) {
        // Works at two levels, for each child and for each property. A bad property is therefore
        // noted on its own while the rest of its component is still read. Only EReadError is
        // gathered, which is why setters and constructors are called through Guard.
        if (!FDesign || !FDesign->Faults) return F();
        try {
            F();
        } catch (const EReadError& e) {
            FDesign->Faults->push_back(e);
        }
    }

    void ResolveAll() {
        // Entries are handled in the order in which they were read, so if a property was given
        // twice the later value is set last.
        for (const TFixup& f : FFixups)
            Gather([&] { Resolve(f); });
    }

    // Wraps any failure of a setter or constructor into a read error naming the line.
    template <class Fn>
    void Guard(int Line, const String& Where, Fn&& F) {
        // A read error passes unchanged, so a fault that already names its own line is not wrapped
        // again with the line of something further out.
        try {
            F();
        } catch (const EReadError&) {
            throw;
        } catch (const std::exception& e) {
            Fail(Line, "error reading " + Where + ": " + e.what());
        }
    }

    void ReadChildren(TComponent* Parent, const std::vector<TTextObject>& Children) {
        for (const TTextObject& t : Children)
            Gather([&] { ReadChild(Parent, t); });
    }

    // Creates one component with everything below it. Faults in the class name or in the
    // constructor leave nothing behind; once the component is in FCreated, a later fault that is
    // gathered leaves it in the tree with whatever was read.
    void ReadChild(TComponent* Parent, const TTextObject& t) {
        const TClassInfo* info = FindClassInfo(t.Class);
        if (!info) Fail(t.Line, "class " + t.Class + " is not registered");
        if (!info->Create) Fail(t.Line, "class " + t.Class + " cannot be created from a description");
        TComponent* c = nullptr;
        // Created without an owner, so that the name is set before the component is inserted into
        // the root.
        Guard(t.Line, t.Name, [&] { c = info->Create(nullptr); });
        c->BeginLoading();
        try {
            c->SetName(t.Name);
            FRoot->InsertComponent(c);
        } catch (const std::exception& e) {
            // The component is not in FCreated yet, so the clean-up in Read and ReadInto would
            // miss it and it must be deleted here.
            delete c;
            Fail(t.Line, "error creating " + t.Name + ": " + e.what());
        }
        // From here on the clean-up of the calling read deletes the component if an error ends it.
        FCreated.push_back(c);
        // A published field of the root with the component's name is pointed at it.
        // ClearFieldReferences undoes this.
        if (!t.Name.empty())
            if (const TFieldInfo* field = FindField(FRoot, t.Name))
                Guard(t.Line, t.Name, [&] { field->Set(FRoot, c); });
        // The parent comes before the properties, so setters already run with it in place. A class
        // without the hook takes no notice of Parent.
        if (auto* hook = FindHook(c, &TClassInfo::SetParentComponent))
            Guard(t.Line, t.Name, [&] { (*hook)(c, Parent); });
        ReadProps(c, t.Props, t.Name);
        ReadChildren(c, t.Children);
    }

    void ReadProps(TPersistent* Obj, const std::vector<TTextProp>& Props, const String& Where) {
        for (const TTextProp& p : Props)
            Gather([&] { ReadProp(Obj, p, Where); });
    }

    void ReadProp(TPersistent* Obj, const TTextProp& P, const String& Where) {
        // The path shown in messages, such as Button1.Font.Size. For an object without a name it
        // starts at the property.
        String where = Where.empty() ? P.Name : Where + "." + P.Name;
        TPersistent* target = Obj;
        size_t start = 0;
        // Follows the dotted name one part at a time. For Font.Size the dot is at 4, so the first
        // part is Font, target moves to the object it holds and start becomes 5. The next round
        // finds no dot, and Size is assigned on that object.
        for (;;) {
            size_t dot = P.Name.find('.', start);
            String part = P.Name.substr(start, dot == String::npos ? String::npos : dot - start);
            bool last = dot == String::npos;
            // Strings is not looked up as a property: it is the text form of a whole string list.
            // It must be tested before the lookup, which would otherwise decide about the name.
            if (auto* strings = dynamic_cast<TStrings*>(target); strings && last && SameText(part, "Strings")) {
                ReadStrings(strings, P.Value, where);
                return;
            }
            const TClassInfo* info = FindClassInfo(typeid(*target));
            const TPropInfo* prop = info ? FindProperty(*info, part) : nullptr;
            if (!prop) {
                std::vector<String> names;
                if (info)
                    for (const TPropInfo* known : PublishedProperties(*info))
                        names.push_back(known->Name);
                Fail(P.Line, "unknown property " + part + " of class " + target->ClassName() +
                                 (names.empty() ? String() : "; its properties are " + JoinNames(names)));
            }
            if (last) {
                Assign(target, *prop, P.Value, where);
                return;
            }
            if (prop->Kind != TPropKind::Object) Fail(P.Line, part + " has no properties of its own");
            // The sub-object is the one that already exists, and it is changed in place. Nothing
            // is created for a null one, so that is an error.
            target = prop->GetObject(target);
            if (!target) Fail(P.Line, part + " is not assigned");
            start = dot + 1;
        }
    }

    // Being marked as not returning lets the cases in Scalar end with this call without falling
    // into the next one.
    [[noreturn]] void BadValue(const TTextValue& V, const String& Where, const String& Why) {
        Fail(V.Line, "invalid value for " + Where + ": " + Why);
    }

    // Takes one of three ways by kind: objects are filled in place, references are queued because
    // their target may not exist yet, and other values are converted and set at once.
    void Assign(TPersistent* Obj, const TPropInfo& Prop, const TTextValue& V, const String& Where) {
        switch (Prop.Kind) {
        case TPropKind::Object: return AssignObject(Prop.GetObject(Obj), V, Where);
        case TPropKind::Component:
        case TPropKind::Method:
            if (V.K != TTextValue::KIdent) BadValue(V, Where, "expected a name");
            // Checked before queueing, so that Resolve can call the setter without testing for it.
            if ((Prop.Kind == TPropKind::Component && !Prop.SetComponent) ||
                (Prop.Kind == TPropKind::Method && !Prop.SetMethod))
                Fail(V.Line, Where + " is read-only");
            // FCollections is copied as it stands now, since the stack will have changed by the
            // time the reference is resolved.
            FFixups.push_back(TFixup{Obj, &Prop, V.Str, Where, V.Line, FCollections});
            return;
        default: break;
        }
        if (!Prop.SetScalar) Fail(V.Line, Where + " is read-only");
        TScalar value = Scalar(Prop, V, Where);
        Guard(V.Line, Where, [&] { Prop.SetScalar(Obj, value); });
    }

    // The alternative stored in the result follows the kind: int64_t for integers, enumerations
    // and sets, bool, String or TBytes for the others. FormatPropertyValue expects the same
    // pairing, so the two must be changed together.
    TScalar Scalar(const TPropInfo& Prop, const TTextValue& V, const String& Where) {
        switch (Prop.Kind) {
        case TPropKind::Integer:
            if (V.K == TTextValue::KInt) return V.Int;
            if (V.K == TTextValue::KIdent && Prop.Idents)
                for (const TIdentMapEntry& e : *Prop.Idents)
                    if (SameText(e.Name, V.Str)) return e.Value;
            if (Prop.Idents) {
                std::vector<String> names;
                for (const TIdentMapEntry& e : *Prop.Idents)
                    names.push_back(e.Name);
                BadValue(V, Where, "expected a number or one of " + JoinNames(names));
            }
            BadValue(V, Where, "expected a number");
        case TPropKind::Boolean:
            if (V.K == TTextValue::KIdent && SameText(V.Str, "True")) return true;
            if (V.K == TTextValue::KIdent && SameText(V.Str, "False")) return false;
            BadValue(V, Where, "expected True or False");
        case TPropKind::String:
            if (V.K != TTextValue::KStr) BadValue(V, Where, "expected a string");
            return V.Str;
        case TPropKind::Binary:
            if (V.K != TTextValue::KBinary) BadValue(V, Where, "expected binary data in braces");
            return V.Bytes;
        case TPropKind::Enum:
            if (V.K != TTextValue::KIdent) BadValue(V, Where, "expected a name");
            return Ordinal(*Prop.Type, V.Str, V, Where);
        case TPropKind::Set: {
            if (V.K != TTextValue::KSet) BadValue(V, Where, "expected a set in brackets");
            // Each name sets the bit at its ordinal: the names at positions 0 and 2 give 1 | 4 =
            // 5. A name given twice changes nothing, and an empty set is 0.
            uint64_t bits = 0;
            for (const String& name : V.Names) bits |= uint64_t(1) << Ordinal(*Prop.Type, name, V, Where);
            return static_cast<int64_t>(bits);
        }
        default: BadValue(V, Where, "unsupported property type");
        }
    }

    // The ordinal is the position in the list of names, so the order of that list has to follow
    // the enumeration.
    int64_t Ordinal(const std::type_info& Enum, const String& Name, const TTextValue& V, const String& Where) {
        const std::vector<String>& names = EnumNames(Enum);
        for (size_t i = 0; i < names.size(); ++i)
            if (SameText(names[i], Name)) return static_cast<int64_t>(i);
        BadValue(V, Where,
                 Name + " is not a value of " + TObject::ClassNameOf(Enum) + "; the values allowed are " +
                     JoinNames(names));
    }

    // A string list is accepted here without the .Strings suffix too. A collection is replaced as
    // a whole, and other objects can only be set through dotted names.
    void AssignObject(TPersistent* Obj, const TTextValue& V, const String& Where) {
        if (!Obj) Fail(V.Line, Where + " is not assigned");
        if (auto* strings = dynamic_cast<TStrings*>(Obj)) return ReadStrings(strings, V, Where);
        if (auto* collection = dynamic_cast<TCollection*>(Obj)) {
            if (V.K != TTextValue::KCollection) BadValue(V, Where, "expected a collection in < >");
            // A collection given again frees the items read before: what was to be resolved in
            // them goes with them.
            std::erase_if(FFixups, [&](const TFixup& F) {
                // Within also names the outer collections. A reference queued in an item of a
                // nested collection is thus dropped as well when the outer collection is read
                // again.
                return std::find(F.Within.begin(), F.Within.end(), collection) != F.Within.end();
            });
            collection->BeginUpdate();
            // While the collection is on this stack, references queued by its items carry it in
            // Within. Both the normal and the failing path must pop it and call EndUpdate.
            FCollections.push_back(collection);
            try {
                collection->Clear();
                for (const TTextItem& item : V.Items) {
                    TCollectionItem* it = nullptr;
                    Guard(item.Line, Where, [&] { it = collection->Add(); });
                    // The index makes the path in messages exact, as in Columns[0].Width for the
                    // first item.
                    ReadProps(it, item.Props, Where + "[" + IntToStr(it->Index()) + "]");
                }
            } catch (...) {
                FCollections.pop_back();
                collection->EndUpdate();
                throw;
            }
            FCollections.pop_back();
            collection->EndUpdate();
            return;
        }
        BadValue(V, Where, "this object's properties are given one by one (" + Where + ".Name = ...)");
    }

    void ReadStrings(TStrings* Strings, const TTextValue& V, const String& Where) {
        if (V.K != TTextValue::KList) BadValue(V, Where, "expected a list of strings in ( )");
        // Every element is checked before the list is cleared, so a wrong element leaves the old
        // strings as they were.
        for (const TTextValue& s : V.List)
            if (s.K != TTextValue::KStr) BadValue(s, Where, "expected a string");
        Guard(V.Line, Where, [&] {
            Strings->BeginUpdate();
            try {
                Strings->Clear();
                for (const TTextValue& s : V.List) Strings->Add(s.Str);
            } catch (...) {
                Strings->EndUpdate();
                throw;
            }
            Strings->EndUpdate();
        });
    }

    // Sets one queued reference. The word nil clears a component reference. Otherwise the name may
    // be that of the root itself or of a component it owns.
    void Resolve(const TFixup& F) {
        if (F.Prop->Kind == TPropKind::Component) {
            TComponent* target = nullptr;
            if (!SameText(F.Name, "nil")) {
                target = SameText(F.Name, FRoot->Name()) ? FRoot : FRoot->FindComponent(F.Name);
                if (!target)
                    Fail(F.Line, "component " + F.Name + " named by " + F.Where + " does not exist" +
                                     Candidates(*F.Prop));
            }
            Guard(F.Line, F.Where, [&] { F.Prop->SetComponent(F.Obj, target); });
            return;
        }
        // With design information the name is only recorded, and whether such a method exists is
        // not checked.
        if (FDesign) {
            FDesign->SetMethodName(F.Obj, F.Prop->Name, F.Name);
            return;
        }
        const TMethodInfo* method = FindMethod(FRoot, F.Name);
        if (!method)
            Fail(F.Line, "method " + F.Name + " named by " + F.Where + " is not published by " + FRoot->ClassName());
        // The method is bound to the root, whatever object raises the event.
        Guard(F.Line, F.Where, [&] { F.Prop->SetMethod(F.Obj, method->Bind(FRoot)); });
    }

    // The components a reference of Prop's class may name.
    String Candidates(const TPropInfo& Prop) {
        // Builds the tail of an error message. Components of derived classes count as well, while
        // those without a name are left out because no reference could name them.
        std::vector<String> names;
        for (int i = 0; i < FRoot->ComponentCount(); ++i) {
            TComponent* c = FRoot->Components(i);
            const TClassInfo* info = FindClassInfo(typeid(*c));
            if (info && Prop.Type && InheritsFrom(*info, *Prop.Type) && !c->Name().empty())
                names.push_back(c->Name());
        }
        String cls = Prop.Type ? TObject::ClassNameOf(*Prop.Type) : String("component");
        if (names.empty()) return "; the form has no " + cls;
        return "; the form's " + cls + " components are " + JoinNames(names);
    }

    TComponent* FRoot;
    TDesignInfo* FDesign;
    // In order of creation, parents before their children. It is walked forwards for Loaded and
    // backwards for deletion.
    std::vector<TComponent*> FCreated;
    std::vector<TFixup> FFixups;
    std::vector<TCollection*> FCollections; // the collections being read, outermost first
};

// ---------------------------------------------------------------------------------------------
// Writing.

String Quote(const String& S) {
    // The counterpart of TLexer::Quoted. Control characters leave the quotes and are written as
    // codes, so a, a line feed and b give 'a'#10'b', and a quote inside is doubled. The flag open
    // tells whether a quoted part is still to be closed.
    String out;
    bool open = false;
    // The unsigned type matters: where char is signed, the bytes of UTF-8 characters above 127
    // would be negative and be taken for control characters.
    for (unsigned char c : S) {
        if (c < 32 || c == 127) {
            if (open) out += '\'';
            open = false;
            out += '#' + IntToStr(c);
            continue;
        }
        if (!open) out += '\'';
        open = true;
        out += static_cast<char>(c);
        if (c == '\'') out += '\'';
    }
    if (open) out += '\'';
    return out.empty() ? String("''") : out;
}

} // namespace

// Gives the text that TReader::Scalar turns back into the same kind of value. V must hold the
// alternative belonging to the kind, or std::get throws. Binary data does not come through here
// from TWriter, which writes it with its own method.
String FormatPropertyValue(const TPropInfo& P, const TScalar& V) {
    switch (P.Kind) {
    case TPropKind::Boolean:
        return std::get<bool>(V) ? "True" : "False";
    case TPropKind::String:
        return Quote(std::get<String>(V));
    case TPropKind::Enum: {
        const auto& names = EnumNames(*P.Type);
        int64_t ord = std::get<int64_t>(V);
        // An ordinal without a name could not be read back, so it is an error rather than a number
        // in the text.
        if (ord < 0 || ord >= static_cast<int64_t>(names.size()))
            throw EPropertyError(P.Name + " holds " + IntToStr(ord) + ", which " +
                                 TObject::ClassNameOf(*P.Type) + " has no name for");
        return names[static_cast<size_t>(ord)];
    }
    case TPropKind::Set: {
        const auto& names = EnumNames(*P.Type);
        uint64_t bits = static_cast<uint64_t>(std::get<int64_t>(V));
        String out;
        // The bound of 64 keeps the shift defined. With names a, b and c, the value 5 gives [a,
        // c].
        for (size_t i = 0; i < names.size() && i < 64; ++i)
            if ((bits >> i) & 1u) out += (out.empty() ? "" : ", ") + names[i];
        return "[" + out + "]";
    }
    default: {
        int64_t n = std::get<int64_t>(V);
        // The first identifier with this value wins. Without a match the plain number is written,
        // which the reader accepts as well.
        if (P.Idents)
            for (const TIdentMapEntry& e : *P.Idents)
                if (e.Value == n) return e.Name;
        return IntToStr(n);
    }
    }
}

namespace {

// Output gathers in FOut across calls, so a writer is meant for one text. FRoot decides which
// references can be written and where methods are looked up, even when only some components are
// written.
class TWriter {
public:
    TWriter(TComponent* Root, const TDesignInfo* Design) : FRoot(Root), FDesign(Design) {}

    String Write() {
        Object(FRoot, 0);
        return FOut;
    }
    // The blocks follow each other at the left margin, the form ParseObjects reads. Each carries
    // its children, so a component passed together with its parent comes out twice.
    String Write(const std::vector<TComponent*>& Components) {
        for (TComponent* c : Components)
            Object(c, 0);
        return FOut;
    }

private:
    void Line(int Indent, const String& S) {
        FOut.append(static_cast<size_t>(Indent) * 2, ' ');
        FOut += S;
        FOut += '\n';
    }

    // Properties come before the children, and an object without a name is written with its class
    // alone. Only the root can take its class name from the design information.
    void Object(TComponent* C, int Indent) {
        const TClassInfo& info = ClassInfoOf(C);
        String cls = C == FRoot && FDesign && !FDesign->RootClass.empty() ? FDesign->RootClass : info.Name;
        Line(Indent, "object " + (C->Name().empty() ? cls : C->Name() + ": " + cls));
        Props(C, "", Indent + 1);
        for (TComponent* child : ChildrenOf(C, FRoot)) Object(child, Indent + 1);
        Line(Indent, "end");
    }

    // Prefix holds the path to a sub-object, such as "Font.", so its properties appear as dotted
    // names at the level of the component itself.
    void Props(TPersistent* Obj, const String& Prefix, int Indent) {
        for (const TPropInfo* p : PublishedProperties(ClassInfoOf(Obj))) {
            if (p->Stored && !p->Stored(Obj)) continue;
            String name = Prefix + p->Name;
            switch (p->Kind) {
            case TPropKind::Object: SubObject(p->GetObject(Obj), name, Indent); break;
            case TPropKind::Component: {
                TComponent* target = p->GetComponent(Obj);
                // Only a named component that is the root or owned by it is written, because
                // Resolve looks names up nowhere else. Other references are left out.
                if (target && !target->Name().empty() && (target == FRoot || target->Owner() == FRoot))
                    Line(Indent, name + " = " + target->Name());
                break;
            }
            case TPropKind::Method: {
                if (FDesign) {
                    String method = FDesign->MethodName(Obj, p->Name);
                    if (!method.empty()) Line(Indent, name + " = " + method);
                    break;
                }
                // Without design information only the bound method is known, so its name is
                // searched for. One that the root's classes do not publish is left out.
                TMethod m = p->GetMethod(Obj);
                if (m.Code == nullptr) break;
                if (const String* method = MethodName(m)) Line(Indent, name + " = " + *method);
                break;
            }
            default: {
                TScalar v = p->GetScalar(Obj);
                // The recorded value replaces the live one before the comparison with the default,
                // so it is the recorded value that decides whether a line is written.
                if (FDesign)
                    if (const TScalar* written = FDesign->WrittenValue(Obj, p->Name)) v = *written;
                if (p->Default && *p->Default == v) break;
                if (auto* s = std::get_if<String>(&v); s && s->empty()) break;
                if (auto* b = std::get_if<TBytes>(&v)) {
                    if (!b->empty()) Binary(name, *b, Indent);
                    break;
                }
                Line(Indent, name + " = " + FormatPropertyValue(*p, v));
            }
            }
        }
    }

    // Binds each published method to the root and compares the result with M. Null means that no
    // name leads to this method.
    const String* MethodName(const TMethod& M) {
        for (const TClassInfo* info = &ClassInfoOf(FRoot); info; info = ParentClassInfo(info))
            for (const TMethodInfo& method : info->Methods)
                if (method.Bind(FRoot) == M) return &method.Name;
        return nullptr;
    }

    void SubObject(TPersistent* Obj, const String& Name, int Indent) {
        if (!Obj) return;
        if (auto* strings = dynamic_cast<TStrings*>(Obj)) {
            if (strings->Count() == 0) return;
            Line(Indent, Name + ".Strings = (");
            for (int i = 0; i < strings->Count(); ++i)
                Line(Indent + 1, Quote(strings->Get(i)) + (i + 1 == strings->Count() ? ")" : ""));
            return;
        }
        if (auto* collection = dynamic_cast<TCollection*>(Obj)) {
            // Written out rather than skipped: reading <> clears the collection, including items
            // that a constructor may have put there.
            if (collection->Count() == 0) {
                Line(Indent, Name + " = <>");
                return;
            }
            Line(Indent, Name + " = <");
            for (int i = 0; i < collection->Count(); ++i) {
                Line(Indent + 1, "item");
                Props(collection->Items(i), "", Indent + 2);
                Line(Indent + 1, i + 1 == collection->Count() ? "end>" : "end");
            }
            return;
        }
        // Any other object has no block of its own and is flattened into dotted names.
        Props(Obj, Name + ".", Indent);
    }

    // Bytes must not be empty, as the closing brace is written with the last row; Props makes sure
    // of that. A row holds 32 bytes, so 40 bytes give one row of 32 and one of 8, and the second
    // ends with the brace.
    void Binary(const String& Name, const TBytes& Bytes, int Indent) {
        static const char* hex = "0123456789ABCDEF";
        Line(Indent, Name + " = {");
        for (size_t i = 0; i < Bytes.size(); i += 32) {
            String row;
            for (size_t j = i; j < Bytes.size() && j < i + 32; ++j) {
                row += hex[Bytes[j] >> 4];
                row += hex[Bytes[j] & 15];
            }
            Line(Indent + 1, row + (i + 32 >= Bytes.size() ? "}" : ""));
        }
    }

    TComponent* FRoot;
    const TDesignInfo* FDesign;
    String FOut;
};

} // namespace

// The line and the bare fault are kept beside the finished message, so that the error can be built
// again with a file name once that is known.
EReadError::EReadError(int Line, const String& Fault, const String& File)
    : Exception((File.empty() ? "Line " + IntToStr(Line) : File + ":" + IntToStr(Line)) + ": " + Fault),
      FLine(Line), FFault(Fault), FFile(File) {}

// Keys pair the object's address with the event name in upper case, which makes the lookup
// independent of case. An empty result means that nothing is assigned.
String TDesignInfo::MethodName(const TPersistent* Obj, const String& Event) const {
    auto it = FMethods.find({Obj, UpperCase(Event)});
    return it == FMethods.end() ? String() : it->second;
}

void TDesignInfo::SetMethodName(const TPersistent* Obj, const String& Event, const String& Method) {
    // An empty name removes the entry, so no empty names are stored and the writer finds nothing
    // to write.
    if (Method.empty())
        FMethods.erase({Obj, UpperCase(Event)});
    else
        FMethods[{Obj, UpperCase(Event)}] = Method;
}

// The pointer leads into the stored map, so it must not be kept beyond a change to that entry.
const TScalar* TDesignInfo::WrittenValue(const TPersistent* Obj, const String& Prop) const {
    auto it = FWritten.find({Obj, UpperCase(Prop)});
    return it == FWritten.end() ? nullptr : &it->second;
}

// Passing no value removes the record, and the writer goes back to the live value of the property.
void TDesignInfo::SetWrittenValue(const TPersistent* Obj, const String& Prop, std::optional<TScalar> Value) {
    if (Value)
        FWritten[{Obj, UpperCase(Prop)}] = *Value;
    else
        FWritten.erase({Obj, UpperCase(Prop)});
}

// Compares addresses only, so the object itself is not accessed. Call it before the address can be
// used again.
void TDesignInfo::Forget(const TPersistent* Obj) {
    std::erase_if(FMethods, [&](const auto& entry) { return entry.first.first == Obj; });
    std::erase_if(FWritten, [&](const auto& entry) { return entry.first.first == Obj; });
}

void ReadComponent(TComponent* Root, const String& Text) {
    // Parsing is finished before the reader starts, so a syntax error leaves Root as it was.
    TTextObject parsed = TParser(Text).Parse();
    TReader(Root, nullptr).Read(parsed);
}

void ReadComponent(TComponent* Root, const String& Text, TDesignInfo& Design) {
    TTextObject parsed = TParser(Text).Parse();
    TReader(Root, &Design).Read(parsed);
}

std::vector<TComponent*> ReadComponents(TComponent* Root, TComponent* Parent, const String& Text,
                                        TDesignInfo& Design) {
    // Kept in a variable because ReadInto changes the blocks when it renames them.
    std::vector<TTextObject> blocks = TParser(Text).ParseObjects();
    return TReader(Root, &Design).ReadInto(Parent, blocks);
}

// Takes the lowest free number: with Button1 and Button3 present, TButton gives Button2. The
// root's own name counts as taken, since references by name could mean the root too.
String UniqueComponentName(TComponent* Root, const String& ClassName) {
    String base = NameBase(ClassName);
    for (int i = 1;; ++i) {
        String name = base + IntToStr(i);
        if (!Root->FindComponent(name) && !SameText(name, Root->Name())) return name;
    }
}

// Here the text decides the class of the root, so that class must be registered and have a Create
// function.
TComponent* CreateComponentFromText(const String& Text, TComponent* Owner) {
    TTextObject parsed = TParser(Text).Parse();
    const TClassInfo* info = FindClassInfo(parsed.Class);
    if (!info) Fail(parsed.Line, "class " + parsed.Class + " is not registered");
    if (!info->Create) Fail(parsed.Line, "class " + parsed.Class + " cannot be created from a description");
    // Frees the root if the read throws; the reader has by then deleted the components it created.
    // On success release hands the component over.
    std::unique_ptr<TComponent> root(info->Create(Owner));
    TReader(root.get(), nullptr).Read(parsed);
    return root.release();
}

String WriteComponent(TComponent* Root) {
    return TWriter(Root, nullptr).Write();
}

String WriteComponent(TComponent* Root, const TDesignInfo& Design) {
    return TWriter(Root, &Design).Write();
}

String WriteComponents(TComponent* Root, const std::vector<TComponent*>& Components,
                       const TDesignInfo& Design) {
    return TWriter(Root, &Design).Write(Components);
}

// Returns false when no description is stored under the class name of Root, which leaves it
// unchanged. A read error still reaches the caller, with the file name added when one is known.
bool ReadStoredDescription(TComponent* Root) {
    const String* text = FindFormDescription(Root->ClassName());
    if (!text) return false;
    try {
        ReadComponent(Root, *text);
    } catch (const EReadError& e) {
        String file = FormDescriptionFile(Root->ClassName());
        if (file.empty()) throw;
        // Built from the bare fault, not from the message, which already begins with the line
        // number.
        throw EReadError(e.Line(), e.Fault(), file);
    }
    return true;
}

// Sets to null each published field of the root, in its own class and its ancestors, that points
// at Component. The pointer is only compared, so Component itself is not accessed.
void ClearFieldReferences(TComponent* Root, TComponent* Component) {
    for (const TClassInfo* info = FindClassInfo(typeid(*Root)); info; info = ParentClassInfo(info))
        for (const TFieldInfo& field : info->Fields)
            if (field.Get(Root) == Component) field.Set(Root, nullptr);
}
