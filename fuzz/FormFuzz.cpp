// The form-description reader: any text is read or refused with EReadError; what it reads is
// written, and that text reads again and writes the same. The classes are the streaming tests'
// own: one property of every kind the reader knows (strings, numbers, Booleans, enumerations,
// sets, integers shown by name, nested objects, string lists, byte data, collections within
// collections, component references and event methods), without windows.
#include "FuzzSupport.h"
#include "StreamingClasses.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    fuzz::Require(registered, "the classes are not registered");
    Log.clear();
    String text(reinterpret_cast<const char*>(Data), Size);
    String written;
    {
        TTestRoot root(nullptr);
        try {
            ReadComponent(&root, text);
        } catch (const EReadError&) {
            return 0;
        }
        written = WriteComponent(&root);
    }
    TTestRoot again(nullptr);
    try {
        ReadComponent(&again, written);
    } catch (const EReadError& e) {
        fuzz::Fail("what was written does not read again: " + String(e.what()) + "\n" + written);
    }
    String rewritten = WriteComponent(&again);
    fuzz::Require(rewritten == written, "what was read again writes differently:\n" + written + "---\n" + rewritten);
    return 0;
}
