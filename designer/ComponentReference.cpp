/*
 * Writes the component reference as one Markdown text, drawn from the published class and
 * enumeration declarations. ComponentReference first checks the built-in example, then adds the
 * fixed prose, an index of the classes, a section for each class and a table of the enumerations.
 * For each property row, DefaultOf and AllowedValues turn the property's declaration into words,
 * and Cell makes the result fit a table. AllowedValues also looks into a live instance where there
 * is one, because the item class of a collection is known only from the object.
 */
#include "ComponentReference.h"

#include "FormCheck.h"
#include "Streaming.h"

#include <memory>

namespace {

// Read by the generator too: an example that stopped being valid fails the reference.
const char* const Example = R"(object CustomerForm: TCustomerForm
  Left = 96
  Top = 113
  Width = 500
  Height = 300
  Caption = 'Customers'
  OnCreate = FormCreate
  object Grid: TZarnFileDBGrid
    Left = 8
    Top = 8
    Width = 470
    Height = 200
    DataSource = dsCustomers
    Columns = <
      item
        ColumnAlign = CA_Right
        Title = 'No.'
        DataField = 'CustNo'
      end>
  end
  object Bar: TZarnFileDBNavigator
    Left = 8
    Top = 220
    Width = 470
    Height = 31
    DataSource = dsCustomers
  end
  object Customers: TZarnFileDataSet
    SchemaFileName = 'customer.SFD'
    DBMethods = <
      item
        TriggerTime = trgAfterPost
        BeATrigger = True
        OnExecuteProc = CustomersAfterPost
      end>
  end
  object dsCustomers: TZarnFileDataSource
    DataSet = Customers
  end
end
)";

// The text brings its own code fences, so the caller adds none. The raw string needs the named
// delimiter because the grammar itself contains a closing parenthesis followed by a quote, which
// would end a plain raw string.
const char* const Grammar = R"grammar(```
description  = object
object       = "object" [Name ":"] ClassName { property | object } "end"
property     = PropertyName ["." PropertyName ...] "=" value
value        = number | string | identifier | set | strings | collection | binary
number       = ["-"] digits | ["-"] "$" hexdigits          whole numbers only
string       = part { part } { "+" part { part } }
part         = "'" characters "'" | "#" code               '' inside is one quote; #13 a character
identifier   = True | False | an enumeration's value | a named number (clRed) | a component's name | a method's name
set          = "[" [identifier { "," identifier }] "]"
strings      = "(" { string } ")"                          for a string list: Items.Strings = (...)
collection   = "<" { "item" { property } "end" } ">"
binary       = "{" hexdigits "}"
```)grammar";

// A bare bar would end the Markdown table cell early, so "a|b" becomes "a\|b".
String Cell(const String& S) {
    String out;
    for (char c : S)
        out += c == '|' ? String("\\|") : String(1, c);
    return out;
}

// The separator goes in only once there is text before it, so one name stands alone and an empty
// list gives an empty text.
String Join(const std::vector<String>& Names, const String& Sep = ", ") {
    String out;
    for (const String& n : Names)
        out += (out.empty() ? "" : Sep) + n;
    return out;
}

// Objects, component references and events get an empty cell. For the rest, a declared default is
// written by FormatPropertyValue, and a missing one is explained by when the property is stored.
String DefaultOf(const TPropInfo& P) {
    switch (P.Kind) {
    case TPropKind::Object:
    case TPropKind::Component:
    case TPropKind::Method:
        return "";
    default:
        break;
    }
    if (P.Default) {
        String value = "`";
        value += FormatPropertyValue(P, *P.Default);
        value += '`';
        return value;
    }
    // Without a declared default, text and binary data are left out of a form when empty, while
    // the other kinds are written whatever their value.
    if (P.Kind == TPropKind::String || P.Kind == TPropKind::Binary) return "none (stored unless empty)";
    return "none (always stored)";
}

} // namespace

// Instance may be null and matters only for object properties. Enumerations and sets need P.Type,
// which is used there without a test.
String AllowedValues(const TPropInfo& P, TPersistent* Instance) {
    switch (P.Kind) {
    case TPropKind::Boolean:
        return "True, False";
    case TPropKind::String:
        return "text in quotes";
    case TPropKind::Binary:
        return "hexadecimal bytes in braces";
    case TPropKind::Enum:
        return Join(EnumNames(*P.Type));
    case TPropKind::Set:
        return "[any of " + Join(EnumNames(*P.Type)) + "]";
    case TPropKind::Method:
        return "a method of the form: (" + P.Signature + ")";
    case TPropKind::Component:
        return "the name of a " + P.TypeName + " of the form";
    case TPropKind::Integer: {
        // Named numbers are an addition, not a limit: a property with an identifier map still
        // takes a plain whole number.
        if (!P.Idents) return "a whole number";
        std::vector<String> names;
        for (const TIdentMapEntry& e : *P.Idents)
            names.push_back(e.Name);
        return "a whole number or " + Join(names);
    }
    case TPropKind::Object: {
        // Without an instance the object stays null, both casts below fail, and the answer comes
        // from the declared type alone.
        TPersistent* object = Instance ? P.GetObject(Instance) : nullptr;
        if (dynamic_cast<TStrings*>(object)) return "strings: `" + P.Name + ".Strings = ('a' 'b')`";
        if (auto* collection = dynamic_cast<TCollection*>(object))
            return "a collection of " + collection->ItemClass().Name() + ": `< item ... end >`";
        // An object that is neither a string list nor a collection is described by its published
        // properties as dotted names, such as "Font.Color". An unregistered type, or one that
        // publishes nothing, gets the general wording below.
        const TClassInfo* info = P.Type ? FindClassInfo(*P.Type) : nullptr;
        if (info) {
            std::vector<String> names;
            for (const TPropInfo* sub : PublishedProperties(*info))
                names.push_back(P.Name + "." + sub->Name);
            if (!names.empty()) return "its properties one by one: " + Join(names);
        }
        return "its properties one by one";
    }
    }
    // Reached only by a kind that has no case above.
    return "";
}

String ComponentReference() {
    // The check answers a list of faults, and an empty list means the example reads. It runs
    // before any text is built, so a property renamed in a class stops the reference here with the
    // first fault as the message, and the example has to be corrected along with the class.
    if (!CheckFormDescription(Example).empty())
        throw EPropertyError("the reference's example description no longer reads: " +
                             String(CheckFormDescription(Example).front().what()));
    String out;
    out += "# Component reference\n\n";
    // The wording here is part of the generated file, so a change to it means writing
    // docs/components.md again before the comparison this text mentions can succeed.
    out += "Written by `zarn-formcheck --reference docs/components.md` from the published declarations the\n"
           "form descriptions are read with; `./run test` fails when this file no longer matches them.\n\n";
    out += "## Form descriptions\n\n";
    out +=
        "A form description (`.dfm`) is text in UTF-8. It names the form's class and its components, each\n"
        "with the published properties that differ from their declared defaults, in the order the class\n"
        "declares them. Controls are written inside their parent; components without a parent (data sets,\n"
        "data sources, tables) inside the form. References name another component of the form; events name "
        "a\n"
        "method the form's class publishes (`RegisterClass<TForm1, "
        "TForm>().Method<&TForm1::FormCreate>(\"FormCreate\")`).\n\n";
    out += String(Grammar) + "\n\n";
    out += "An example:\n\n```\n" + String(Example) + "```\n\n";
    out += "`zarn_form_description(target TForm1 Unit1.dfm)` checks the description while building and stops "
           "the\n"
           "build at the first file with a fault, each written as `FILE:LINE: message`.\n\n";

    // The index and the sections below walk this same list, so each link in the index has its
    // heading.
    std::vector<const TClassInfo*> classes = RegisteredClasses();
    out += "## Classes\n\n";
    for (const TClassInfo* c : classes) {
        String anchor = c->Name;
        // The links rely on headings getting lower-case anchors: TDbProcItem is linked as
        // "#tdbprocitem". The cast to unsigned char is needed because std::tolower is undefined
        // for negative char values other than EOF.
        for (char& ch : anchor)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        out += "[" + c->Name + "](#" + anchor + ") ";
    }
    out += "\n";
    for (const TClassInfo* c : classes) {
        out += "\n### " + c->Name + "\n\n";
        const TClassInfo* parent = ParentClassInfo(c);
        out += parent ? "Derives from " + parent->Name + "." : String("The root of the classes.");
        // Create decides two things: whether the class is said to be placeable, and whether an
        // instance is made for the value column. The instance is made without an owner, so the
        // unique_ptr alone frees it at the end of each pass.
        out += c->Create ? " Can be placed on a form.\n" : "\n";
        // An instance shows what its collections hold.
        std::unique_ptr<TComponent> instance(c->Create ? c->Create(nullptr) : nullptr);
        std::vector<const TPropInfo*> props, events;
        // Events go to a list of their own because their table shows parameters instead of
        // defaults and values. Both lists keep the order PublishedProperties gives.
        for (const TPropInfo* p : PublishedProperties(*c))
            (p->Kind == TPropKind::Method ? events : props).push_back(p);
        // A table is written only when it has rows, so a class without properties or events shows
        // just its heading and derivation.
        if (!props.empty()) {
            out += "\n| property | type | default | values |\n|---|---|---|---|\n";
            for (const TPropInfo* p : props)
                out += "| " + p->Name + " | " + Cell(p->TypeName) + " | " + Cell(DefaultOf(*p)) + " | " +
                       Cell(AllowedValues(*p, instance.get())) + " |\n";
        }
        if (!events.empty()) {
            out += "\n| event | parameters |\n|---|---|\n";
            for (const TPropInfo* p : events)
                out += "| " + p->Name + " | " + Cell(p->Signature) + " |\n";
        }
    }
    // A name's position in the list is its value: in TProcParamIOType, pmInput is 0 and pmResult
    // is 1.
    out += "\n## Enumerations\n\n| type | values, from 0 |\n|---|---|\n";
    for (auto& [name, values] : RegisteredEnums())
        out += "| " + name + " | " + Join(*values) + " |\n";
    return out;
}
