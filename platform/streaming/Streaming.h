// Text form descriptions: reading and writing a root component and the components it owns.
//
//   object Form1: TForm1
//     Caption = 'Memory Table Demo App'
//     Font.Style = [fsBold]
//     OnCreate = FormCreate
//     object ListBox1: TComboBox
//       Items.Strings = (
//         'Kaohsiung'
//         'Taipei')
//     end
//     object TbMain: TZarnFileDataSet
//       DBMethods = <
//         item
//           TriggerTime = trgAfterPost
//         end>
//     end
//   end
//
// Strings are quoted with ' (doubled inside), control characters written as #13, any other text
// kept as UTF-8; binary data is hexadecimal in braces.
#pragma once

#include "TypInfo.h"

#include <map>
#include <utility>

// A description that cannot be read: the message names the line and the fault ("Line 3: ..."),
// or the file and the line ("Form.dfm:3: ...") when the file is known.
class EReadError : public Exception {
public:
    EReadError(int Line, const String& Fault, const String& File = String());
    int Line() const { return FLine; }
    const String& Fault() const { return FFault; }
    const String& File() const { return FFile; }

private:
    int FLine;
    String FFault;
    String FFile;
};

// How a form designer reads and writes a description whose form class is not compiled in: the
// root takes the class name the description gives, events keep the names of the methods they
// name (there is no code to bind them to), and faults may be gathered instead of ending the read
// at the first (a fault of syntax always ends it). A checker that reads without running is the
// same reader with Faults set.
struct TDesignInfo {
    String RootClass;
    std::vector<EReadError>* Faults = nullptr;
    // Off: the components read are left loading (a checker opens no data set).
    bool RunLoaded = true;

    // The method an event of Obj names; empty for none.
    String MethodName(const TPersistent* Obj, const String& Event) const;
    void SetMethodName(const TPersistent* Obj, const String& Event, const String& Method);
    // The value a scalar property of Obj is written with instead of the one it holds now (a data
    // set the designer opened to show its records is still written closed).
    const TScalar* WrittenValue(const TPersistent* Obj, const String& Prop) const;
    void SetWrittenValue(const TPersistent* Obj, const String& Prop, std::optional<TScalar> Value);
    // Drops what is known of Obj (it is about to be freed).
    void Forget(const TPersistent* Obj);

private:
    std::map<std::pair<const TPersistent*, String>, String> FMethods; // (object, upper-case event)
    std::map<std::pair<const TPersistent*, String>, TScalar> FWritten;
};

// Reads Text into Root, whose class must be the one the description names. Root is loading while
// it reads; each component is created with no owner and in the loading state, then inserted into
// Root, given its parent and its properties in stored order. Component references and event
// methods are resolved once all exist, in the order read; then Loaded runs on Root and on every
// new component in creation order. On failure the components created so far are freed.
void ReadComponent(TComponent* Root, const String& Text);
// The same for a designer: Root may be any form (Design.RootClass becomes the description's class).
void ReadComponent(TComponent* Root, const String& Text, TDesignInfo& Design);
// Reads the object blocks of Text as new components owned by Root, placed in Parent (Root itself
// for the top), as pasting them into a form does; a name already taken is replaced by a free one.
// Answers the new top components in order.
std::vector<TComponent*> ReadComponents(TComponent* Root, TComponent* Parent, const String& Text,
                                        TDesignInfo& Design);

// Creates the root component the description names (its class must be creatable) with Owner.
TComponent* CreateComponentFromText(const String& Text, TComponent* Owner);

// The description of Root and of the components it owns.
String WriteComponent(TComponent* Root);
String WriteComponent(TComponent* Root, const TDesignInfo& Design);
// The object blocks of Components (owned by Root) and of what they hold, as copying them writes.
String WriteComponents(TComponent* Root, const std::vector<TComponent*>& Components,
                       const TDesignInfo& Design);
// A scalar value as a description writes it (True, 'text', clRed, [fsBold], CA_Left).
String FormatPropertyValue(const TPropInfo& Prop, const TScalar& Value);
// A name for a new component of class ClassName that no component of Root has ("Button1").
String UniqueComponentName(TComponent* Root, const String& ClassName);

// Loads the stored description registered for Root's class (RegisterClass<...>().FormDescription);
// answers False when the class has none.
// A fault names the description's file when it was registered with one.
bool ReadStoredDescription(TComponent* Root);

// For a form class's published fields: clears any field that refers to Component.
void ClearFieldReferences(TComponent* Root, TComponent* Component);
