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

// A description that cannot be read: the message names the line and the fault.
class EReadError : public Exception {
public:
    using Exception::Exception;
};

// Reads Text into Root, whose class must be the one the description names. Root is loading while
// it reads; each component is created with no owner and in the loading state, then inserted into
// Root, given its parent and its properties in stored order. Component references and event
// methods are resolved once all exist, in the order read; then Loaded runs on Root and on every
// new component in creation order. On failure the components created so far are freed.
void ReadComponent(TComponent* Root, const String& Text);

// Creates the root component the description names (its class must be creatable) with Owner.
TComponent* CreateComponentFromText(const String& Text, TComponent* Owner);

// The description of Root and of the components it owns.
String WriteComponent(TComponent* Root);

// Loads the stored description registered for Root's class (RegisterClass<...>().FormDescription);
// answers False when the class has none.
bool ReadStoredDescription(TComponent* Root);

// For a form class's published fields: clears any field that refers to Component.
void ClearFieldReferences(TComponent* Root, TComponent* Component);
