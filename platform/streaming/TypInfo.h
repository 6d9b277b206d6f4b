// Published properties: what each streamable class declares, in order, with type and default,
// and how to read and write it. One declaration per class:
//
//   static const bool registered = RegisterClass<TZarnFileDataSet, TComponent>()
//       .Property("AccessFile", &TZarnFileDataSet::AccessFile, &TZarnFileDataSet::SetAccessFile)
//       .Property("Active", &TZarnFileDataSet::Active, &TZarnFileDataSet::SetActive, false)
//       .Property("FilterCommand", &TZarnFileDataSet::FilterCommand)
//       .Property("DBMethods", &TZarnFileDataSet::DBMethods);
//
// A fourth argument is the declared default (a property equal to it is not stored); without
// one the property is always stored (empty strings never). Sub-objects (string lists,
// collections, fonts) are read and written in place through their getter. Events and plain
// fields may be given as data members: .Property("OnClick", &TControl::OnClick).
#pragma once

#include "Classes.h"

#include <concepts>
#include <functional>
#include <initializer_list>
#include <optional>
#include <type_traits>
#include <typeinfo>
#include <variant>
#include <vector>

// A set of enumeration values (ordinals below 64), stored as `[fsBold, fsItalic]`.
template <class E>
class TSet {
public:
    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<E> Values) {
        for (E e : Values) Include(e);
    }
    constexpr bool Contains(E e) const { return (FBits >> Ord(e)) & 1u; }
    constexpr TSet& Include(E e) {
        FBits |= uint64_t(1) << Ord(e);
        return *this;
    }
    constexpr TSet& Exclude(E e) {
        FBits &= ~(uint64_t(1) << Ord(e));
        return *this;
    }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr uint64_t Bits() const { return FBits; }
    static constexpr TSet FromBits(uint64_t Bits) {
        TSet s;
        s.FBits = Bits;
        return s;
    }
    constexpr TSet operator+(TSet O) const { return FromBits(FBits | O.FBits); }
    constexpr TSet operator-(TSet O) const { return FromBits(FBits & ~O.FBits); }
    constexpr TSet operator*(TSet O) const { return FromBits(FBits & O.FBits); }
    constexpr bool operator==(const TSet&) const = default;

private:
    static constexpr unsigned Ord(E e) { return static_cast<unsigned>(e); }
    uint64_t FBits = 0;
};

using TBytes = std::vector<uint8_t>;

// An integer type shown by name where it has one (colours: clBtnFace, clRed). A type opts in by
// specialising this template with Defined = true and a Map() of its named values (and may give
// its TypeName for the reference).
struct TIdentMapEntry {
    int64_t Value;
    const char* Name;
};
template <class T>
struct TIntegerIdents {
    static constexpr bool Defined = false;
};

// Names of the values of enumeration E, in ordinal order from 0.
void RegisterEnumNames(const std::type_info& Type, std::vector<String> Names);
template <class E>
bool RegisterEnum(std::initializer_list<const char*> Names) {
    static_assert(std::is_enum_v<E>);
    RegisterEnumNames(typeid(E), std::vector<String>(Names.begin(), Names.end()));
    return true;
}
// The names of a registered enumeration; raises EPropertyError for an unregistered one.
const std::vector<String>& EnumNames(const std::type_info& Type);

// ---------------------------------------------------------------------------------------------

enum class TPropKind { Integer, Boolean, String, Enum, Set, Binary, Object, Component, Method };

// The value of a scalar property: integers (also enumeration ordinals and set bits), Booleans,
// strings and binary data.
using TScalar = std::variant<int64_t, bool, String, TBytes>;

struct TPropInfo {
    String Name;
    TPropKind Kind = TPropKind::Integer;
    const std::type_info* Type = nullptr;                   // enumeration (Enum, Set), class (Object, Component)
    const std::vector<TIdentMapEntry>* Idents = nullptr;    // names of integer values
    std::optional<TScalar> Default;                          // declared default
    std::function<TScalar(TPersistent*)> GetScalar;
    std::function<void(TPersistent*, const TScalar&)> SetScalar;
    std::function<TPersistent*(TPersistent*)> GetObject;
    std::function<TComponent*(TPersistent*)> GetComponent;
    std::function<void(TPersistent*, TComponent*)> SetComponent;
    std::function<TMethod(TPersistent*)> GetMethod;
    std::function<void(TPersistent*, const TMethod&)> SetMethod;
    std::function<bool(TPersistent*)> Stored; // absent: stored by the default rule
    String Signature;                         // an event's parameter types: "TObject*, int"
    String TypeName;                          // the C++ type: "TColor", "TFont"
};

// A published component field of a form class, set when a component of that name is read.
struct TFieldInfo {
    String Name;
    std::function<void(TComponent* Root, TComponent* Value)> Set;
    std::function<TComponent*(TComponent* Root)> Get;
};

// A published method of a form class that events name in a description.
struct TMethodInfo {
    String Name;
    std::function<TMethod(TComponent* Root)> Bind;
};

struct TClassInfo {
    String Name;
    const std::type_info* Type = nullptr;
    const std::type_info* ParentType = nullptr;
    std::vector<TPropInfo> Props; // declared by this class, in order
    std::function<TComponent*(TComponent* Owner)> Create; // components that can be created by name
    std::vector<TFieldInfo> Fields;
    std::vector<TMethodInfo> Methods;

    // How components nest in a description; inherited from the nearest class that sets them.
    std::function<TComponent*(TComponent*)> GetParentComponent;
    std::function<void(TComponent* Child, TComponent* Parent)> SetParentComponent;
    std::function<void(TComponent* Component, TComponent* Root, std::vector<TComponent*>& Children)> GetChildren;
};

TClassInfo* AddClassInfo(const std::type_info& Type, const std::type_info* ParentType);
const TClassInfo* FindClassInfo(const std::type_info& Type);
const TClassInfo* FindClassInfo(const String& Name);
const TClassInfo* ParentClassInfo(const TClassInfo* Info);
// The registered class of Obj's exact type; raises EPropertyError when it has none.
const TClassInfo& ClassInfoOf(const TPersistent* Obj);
// Every published property of a class, inherited ones first; a redeclared property keeps its
// inherited place and takes the new declaration.
std::vector<const TPropInfo*> PublishedProperties(const TClassInfo& Info);
const TPropInfo* FindProperty(const TClassInfo& Info, const String& Name);
// Whether the class Info is Type or derives from it (through registered classes).
bool InheritsFrom(const TClassInfo& Info, const std::type_info& Type);

// The stored description that creating a form of class FormClass loads (see zarn_form_description
// in CMake, which registers a description file at start-up).
// File, when given, is where the text came from; read errors name it.
void RegisterFormDescription(const String& FormClass, const String& Text, const String& File = String());
const String* FindFormDescription(const String& FormClass);
// The file a stored description came from; empty when unknown.
String FormDescriptionFile(const String& FormClass);
// Every registered class, in the order of their names.
std::vector<const TClassInfo*> RegisteredClasses();
// The registered enumerations: their names with the names of their values.
std::vector<std::pair<String, const std::vector<String>*>> RegisteredEnums();

// ---------------------------------------------------------------------------------------------
// Conversions between C++ property types and scalars.

namespace typinfo_detail {

template <class T>
struct IsSet : std::false_type {};
template <class E>
struct IsSet<TSet<E>> : std::true_type {
    using Enum = E;
};
template <class T>
struct IsEvent : std::false_type {};
template <class... A>
struct IsEvent<TEvent<A...>> : std::true_type {};

template <class T> String TypeName() {
    if constexpr (std::is_reference_v<T>)
        return TypeName<std::remove_reference_t<T>>() + "&";
    else if constexpr (std::is_pointer_v<T>)
        return TypeName<std::remove_pointer_t<T>>() + "*";
    else if constexpr (std::is_const_v<T>)
        return "const " + TypeName<std::remove_const_t<T>>();
    else if constexpr (std::is_same_v<T, String>)
        return "String";
    else
        return TObject::ClassNameOf(typeid(T));
}
template <class... A> String ParameterTypes(const TEvent<A...>*) {
    String out;
    ((out += (out.empty() ? "" : ", ") + TypeName<A>()), ...);
    return out;
}

template <class T>
constexpr bool IsComponentPtr = std::is_pointer_v<T> && std::is_base_of_v<TComponent, std::remove_pointer_t<T>>;
template <class T>
constexpr bool IsObjectPtr = std::is_pointer_v<T> && std::is_base_of_v<TPersistent, std::remove_pointer_t<T>> &&
                             !IsComponentPtr<T>;

template <class R>
constexpr TPropKind KindOf() {
    if constexpr (std::is_same_v<R, bool>) return TPropKind::Boolean;
    else if constexpr (std::is_same_v<R, String>) return TPropKind::String;
    else if constexpr (std::is_same_v<R, TBytes>) return TPropKind::Binary;
    else if constexpr (std::is_enum_v<R>) return TPropKind::Enum;
    else if constexpr (IsSet<R>::value) return TPropKind::Set;
    else if constexpr (IsEvent<R>::value) return TPropKind::Method;
    else if constexpr (IsComponentPtr<R>) return TPropKind::Component;
    else if constexpr (IsObjectPtr<R>) return TPropKind::Object;
    else if constexpr (TIntegerIdents<R>::Defined || std::is_integral_v<R>) return TPropKind::Integer;
    else static_assert(sizeof(R) == 0, "this type cannot be a published property");
}

template <class R>
TScalar ToScalar(const R& V) {
    if constexpr (std::is_same_v<R, bool> || std::is_same_v<R, String> || std::is_same_v<R, TBytes>) return V;
    else if constexpr (std::is_enum_v<R>) return static_cast<int64_t>(V);
    else if constexpr (IsSet<R>::value) return static_cast<int64_t>(V.Bits());
    else return static_cast<int64_t>(V);
}

template <class R>
R FromScalar(const TScalar& S) {
    if constexpr (std::is_same_v<R, bool> || std::is_same_v<R, String> || std::is_same_v<R, TBytes>) {
        return std::get<R>(S);
    } else if constexpr (std::is_enum_v<R>) {
        return static_cast<R>(std::get<int64_t>(S));
    } else if constexpr (IsSet<R>::value) {
        return R::FromBits(static_cast<uint64_t>(std::get<int64_t>(S)));
    } else if constexpr (TIntegerIdents<R>::Defined) {
        return R(static_cast<int32_t>(std::get<int64_t>(S)));
    } else {
        return static_cast<R>(std::get<int64_t>(S));
    }
}

template <class R>
void Describe(TPropInfo& P) {
    P.Kind = KindOf<R>();
    if constexpr (std::is_enum_v<R>) P.Type = &typeid(R);
    else if constexpr (IsSet<R>::value) P.Type = &typeid(typename IsSet<R>::Enum);
    else if constexpr (std::is_pointer_v<R>) P.Type = &typeid(std::remove_pointer_t<R>);
    if constexpr (TIntegerIdents<R>::Defined) P.Idents = &TIntegerIdents<R>::Map();
    if constexpr (IsEvent<R>::value) P.Signature = ParameterTypes(static_cast<const R*>(nullptr));
    if constexpr (std::is_pointer_v<R>)
        P.TypeName = TypeName<std::remove_pointer_t<R>>();
    else if constexpr (IsEvent<R>::value)
        P.TypeName = "event";
    else if constexpr (IsSet<R>::value)
        P.TypeName = "set of " + TypeName<typename IsSet<R>::Enum>();
    else if constexpr (std::is_same_v<R, TBytes>)
        P.TypeName = "binary";
    else if constexpr (requires { TIntegerIdents<R>::TypeName; })
        P.TypeName = TIntegerIdents<R>::TypeName;
    else
        P.TypeName = TypeName<R>();
}

[[noreturn]] void WrongComponentClass(const TComponent* Value, const std::type_info& Wanted);

// Fills the accessors of P from a getter (a callable on C*) and a setter (may be nullptr).
template <class C, class R, class Get, class Set>
void Bind(TPropInfo& P, Get Getter, Set Setter) {
    Describe<R>(P);
    auto self = [](TPersistent* O) { return dynamic_cast<C*>(O); };
    constexpr bool hasSetter = !std::is_same_v<Set, std::nullptr_t>;
    if constexpr (KindOf<R>() == TPropKind::Object) {
        P.GetObject = [=](TPersistent* O) -> TPersistent* { return Getter(self(O)); };
    } else if constexpr (KindOf<R>() == TPropKind::Component) {
        P.GetComponent = [=](TPersistent* O) -> TComponent* { return Getter(self(O)); };
        if constexpr (hasSetter)
            P.SetComponent = [=](TPersistent* O, TComponent* V) {
                auto* typed = dynamic_cast<R>(V);
                if (V && !typed) WrongComponentClass(V, typeid(std::remove_pointer_t<R>));
                Setter(self(O), typed);
            };
    } else if constexpr (KindOf<R>() == TPropKind::Method) {
        P.GetMethod = [=](TPersistent* O) { return Getter(self(O)).Method(); };
        if constexpr (hasSetter)
            P.SetMethod = [=](TPersistent* O, const TMethod& M) { Setter(self(O), R::FromMethod(M)); };
    } else {
        P.GetScalar = [=](TPersistent* O) { return ToScalar<R>(Getter(self(O))); };
        if constexpr (hasSetter)
            P.SetScalar = [=](TPersistent* O, const TScalar& V) { Setter(self(O), FromScalar<R>(V)); };
    }
}

} // namespace typinfo_detail

template <class C>
class TClassBuilder {
public:
    explicit TClassBuilder(TClassInfo* Info) : FInfo(Info) {}

    // Getter and setter member functions (the setter may be a base class's).
    template <class G, class S>
        requires std::is_member_function_pointer_v<G>
    TClassBuilder& Property(const char* Name, G Getter, S Setter) {
        return Add<Result<G>>(Name, Getter, Setter);
    }
    template <class G, class S, class D>
        requires std::is_member_function_pointer_v<G>
    TClassBuilder& Property(const char* Name, G Getter, S Setter, const D& Default) {
        Add<Result<G>>(Name, Getter, Setter);
        return WithDefault<Result<G>>(Default);
    }
    // A getter alone: a sub-object read and written in place (string list, collection, font).
    template <class G>
        requires std::is_member_function_pointer_v<G>
    TClassBuilder& Property(const char* Name, G Getter) {
        return Add<Result<G>>(Name, Getter, nullptr);
    }
    // A data member, read and written directly.
    template <class M, class B>
        requires(!std::is_function_v<M>)
    TClassBuilder& Property(const char* Name, M B::*Field) {
        return AddField<M>(Name, Field);
    }
    template <class M, class B, class D>
        requires(!std::is_function_v<M>)
    TClassBuilder& Property(const char* Name, M B::*Field, const D& Default) {
        AddField<M>(Name, Field);
        return WithDefault<M>(Default);
    }

    // Stored only when Pred answers True (for example a font that follows its parent's).
    template <class Pred>
    TClassBuilder& Stored(Pred P) {
        FInfo->Props.back().Stored = [P](TPersistent* O) { return std::invoke(P, dynamic_cast<C*>(O)); };
        return *this;
    }

    // A component field of a form class, set when the component of that name is read.
    template <class F, class B>
    TClassBuilder& Field(const char* Name, F* B::*Member) {
        static_assert(std::is_base_of_v<TComponent, F>);
        FInfo->Fields.push_back(TFieldInfo{
            Name,
            [Member](TComponent* Root, TComponent* Value) {
                auto* typed = dynamic_cast<F*>(Value);
                if (Value && !typed) typinfo_detail::WrongComponentClass(Value, typeid(F));
                dynamic_cast<C*>(Root)->*Member = typed;
            },
            [Member](TComponent* Root) -> TComponent* { return dynamic_cast<C*>(Root)->*Member; }});
        return *this;
    }
    // A published method that events may name: .Method<&TForm1::Button1Click>("Button1Click").
    template <auto Fn>
    TClassBuilder& Method(const char* Name) {
        using Owner = typename TMemberTraits<decltype(Fn)>::Class;
        FInfo->Methods.push_back(TMethodInfo{
            Name, [](TComponent* Root) { return MethodOf<Fn>(dynamic_cast<Owner*>(Root)).Method(); }});
        return *this;
    }
    // The stored description that creating a form of this class loads.
    TClassBuilder& FormDescription(const String& Text) {
        RegisterFormDescription(FInfo->Name, Text);
        return *this;
    }

    TClassInfo& Info() { return *FInfo; }
    operator bool() const { return true; } // so that a declaration can initialise a static bool

private:
    template <class G>
    using Result = std::remove_cvref_t<std::invoke_result_t<G, C*>>;

    template <class R, class G, class S>
    TClassBuilder& Add(const char* Name, G Getter, S Setter) {
        TPropInfo p;
        p.Name = Name;
        auto get = [Getter](C* O) -> R { return std::invoke(Getter, O); };
        if constexpr (std::is_same_v<S, std::nullptr_t>) {
            typinfo_detail::Bind<C, R>(p, get, nullptr);
        } else {
            auto set = [Setter](C* O, R V) { std::invoke(Setter, O, std::move(V)); };
            typinfo_detail::Bind<C, R>(p, get, set);
        }
        FInfo->Props.push_back(std::move(p));
        return *this;
    }
    template <class M, class B>
    TClassBuilder& AddField(const char* Name, M B::*Field) {
        TPropInfo p;
        p.Name = Name;
        auto get = [Field](C* O) -> M { return O->*Field; };
        auto set = [Field](C* O, M V) { O->*Field = std::move(V); };
        if constexpr (typinfo_detail::KindOf<M>() == TPropKind::Object)
            typinfo_detail::Bind<C, M>(p, get, nullptr);
        else
            typinfo_detail::Bind<C, M>(p, get, set);
        FInfo->Props.push_back(std::move(p));
        return *this;
    }
    template <class R, class D>
    TClassBuilder& WithDefault(const D& Default) {
        FInfo->Props.back().Default = typinfo_detail::ToScalar<R>(R(Default));
        return *this;
    }

    TClassInfo* FInfo;
};

// Declares class C (derived from Base) for streaming. Components that can be built from their
// owner alone are also creatable by class name.
template <class C, class Base>
TClassBuilder<C> RegisterClass() {
    static_assert(std::is_base_of_v<Base, C> && std::is_base_of_v<TPersistent, C>);
    TClassInfo* info = AddClassInfo(typeid(C), &typeid(Base));
    if constexpr (std::is_base_of_v<TComponent, C> && !std::is_abstract_v<C> &&
                  std::is_constructible_v<C, TComponent*>)
        info->Create = [](TComponent* Owner) -> TComponent* { return new C(Owner); };
    return TClassBuilder<C>(info);
}
