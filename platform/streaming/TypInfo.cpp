/*
 * Keeps one process-wide registry of streamable classes, enumeration names and form descriptions,
 * and answers lookups in it. Registrations fill the maps, usually from static initialisers, and
 * the lookups read them later. A class record stores only the type of its parent, and the link is
 * followed at lookup time, so a derived class may register before its base. Property searches and
 * inheritance tests all walk that chain through ParentClassInfo.
 */
#include "TypInfo.h"

#include <algorithm>
#include <map>
#include <memory>
#include <typeindex>

namespace {

struct TRegistry {
    // Owns the records. Each sits behind a unique_ptr, so the raw pointers in ByName and those
    // handed to callers stay valid as the map grows.
    std::map<std::type_index, std::unique_ptr<TClassInfo>> Classes;
    std::map<String, TClassInfo*> ByName; // upper-case names
    // The type_info is kept beside the names because a type_index cannot give it back, and
    // RegisteredEnums needs it to name the type.
    std::map<std::type_index, std::pair<const std::type_info*, std::vector<String>>> Enums;
    std::map<String, std::pair<String, String>> Descriptions; // by upper-case class name: text, file
};

// Built on first use, so that declarations in any translation unit may run in any order.
TRegistry& Registry() {
    static TRegistry registry;
    return registry;
}

// TPersistent is given as its own parent, which AddClassInfo turns into a null ParentType; that
// null ends every walk up the chain.
bool registeredBase = RegisterClass<TPersistent, TPersistent>() && RegisterClass<TComponent, TPersistent>() &&
                      RegisterClass<TCollectionItem, TPersistent>();

} // namespace

void RegisterEnumNames(const std::type_info& Type, std::vector<String> Names) {
    Registry().Enums[std::type_index(Type)] = {&Type, std::move(Names)};
}

const std::vector<String>& EnumNames(const std::type_info& Type) {
    auto& enums = Registry().Enums;
    auto it = enums.find(std::type_index(Type));
    if (it == enums.end())
        throw EPropertyError("The enumeration " + TObject::ClassNameOf(Type) + " has no registered names");
    return it->second.second;
}

TClassInfo* AddClassInfo(const std::type_info& Type, const std::type_info* ParentType) {
    auto& reg = Registry();
    auto info = std::make_unique<TClassInfo>();
    info->Name = TObject::ClassNameOf(Type);
    info->Type = &Type;
    info->ParentType = (ParentType && *ParentType != Type) ? ParentType : nullptr;
    TClassInfo* raw = info.get();
    // Registering the same type again destroys its earlier record here, so pointers to that record
    // end with it; the next line then points the name at the new one.
    reg.Classes[std::type_index(Type)] = std::move(info);
    reg.ByName[UpperCase(raw->Name)] = raw;
    return raw;
}

const TClassInfo* FindClassInfo(const std::type_info& Type) {
    auto& classes = Registry().Classes;
    auto it = classes.find(std::type_index(Type));
    return it == classes.end() ? nullptr : it->second.get();
}

const TClassInfo* FindClassInfo(const String& Name) {
    auto& byName = Registry().ByName;
    auto it = byName.find(UpperCase(Name));
    return it == byName.end() ? nullptr : it->second;
}

// Null means the top of the chain or a null Info. A parent that was named but never registered
// raises instead, so inherited properties are not silently lost.
const TClassInfo* ParentClassInfo(const TClassInfo* Info) {
    if (!Info || !Info->ParentType) return nullptr;
    const TClassInfo* parent = FindClassInfo(*Info->ParentType);
    if (!parent)
        throw EPropertyError("The base class " + TObject::ClassNameOf(*Info->ParentType) + " of " + Info->Name +
                             " is not registered");
    return parent;
}

const TClassInfo& ClassInfoOf(const TPersistent* Obj) {
    // Uses the object's run-time type, with no fallback to a registered base class.
    const TClassInfo* info = FindClassInfo(typeid(*Obj));
    if (!info) throw EPropertyError("The class " + Obj->ClassName() + " is not registered for streaming");
    return *info;
}

std::vector<const TPropInfo*> PublishedProperties(const TClassInfo& Info) {
    std::vector<const TClassInfo*> chain;
    // Inserting at the front puts the root class first.
    for (const TClassInfo* c = &Info; c; c = ParentClassInfo(c)) chain.insert(chain.begin(), c);
    std::vector<const TPropInfo*> result;
    for (const TClassInfo* c : chain)
        for (const TPropInfo& p : c->Props) {
            bool replaced = false;
            for (auto& existing : result)
                if (SameText(existing->Name, p.Name)) {
                    // Replaces in place: a base with A, B and a derived class with B, C give A,
                    // derived B, C.
                    existing = &p;
                    replaced = true;
                }
            if (!replaced) result.push_back(&p);
        }
    return result;
}

const TPropInfo* FindProperty(const TClassInfo& Info, const String& Name) {
    // Walks from the derived class upwards, so a redeclared property is found before the inherited
    // one.
    for (const TClassInfo* c = &Info; c; c = ParentClassInfo(c))
        for (const TPropInfo& p : c->Props)
            if (SameText(p.Name, Name)) return &p;
    return nullptr;
}

bool InheritsFrom(const TClassInfo& Info, const std::type_info& Type) {
    for (const TClassInfo* c = &Info; c; c = ParentClassInfo(c))
        if (*c->Type == Type) return true;
    return false;
}

void typinfo_detail::WrongComponentClass(const TComponent* Value, const std::type_info& Wanted) {
    throw EPropertyError("Invalid property value: " + Value->Name() + " is a " + Value->ClassName() + ", not a " +
                         TObject::ClassNameOf(Wanted));
}

void RegisterFormDescription(const String& FormClass, const String& Text, const String& File) {
    Registry().Descriptions[UpperCase(FormClass)] = {Text, File};
}

// The pointer refers to the registry's own text, which a new registration for the same class
// overwrites.
const String* FindFormDescription(const String& FormClass) {
    auto& descriptions = Registry().Descriptions;
    auto it = descriptions.find(UpperCase(FormClass));
    return it == descriptions.end() ? nullptr : &it->second.first;
}

String FormDescriptionFile(const String& FormClass) {
    auto& descriptions = Registry().Descriptions;
    auto it = descriptions.find(UpperCase(FormClass));
    return it == descriptions.end() ? String() : it->second.second;
}

std::vector<const TClassInfo*> RegisteredClasses() {
    std::vector<const TClassInfo*> all;
    for (auto& [name, info] : Registry().ByName)
        all.push_back(info);
    std::sort(all.begin(), all.end(), [](auto* a, auto* b) { return a->Name < b->Name; });
    return all;
}

std::vector<std::pair<String, const std::vector<String>*>> RegisteredEnums() {
    std::vector<std::pair<String, const std::vector<String>*>> all;
    for (auto& [index, entry] : Registry().Enums)
        all.emplace_back(TObject::ClassNameOf(*entry.first), &entry.second);
    // The map follows type_index order, which the language leaves unspecified, so sorting by name
    // gives a predictable list.
    std::sort(all.begin(), all.end(), [](auto& a, auto& b) { return a.first < b.first; });
    return all;
}
