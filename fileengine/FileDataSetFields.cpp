// The record engine's fields (names, values, the buffer being typed), its filter (the view read
// again when it changes) and going to a key. Entry points above FileDataSet.cpp, which holds the
// search for a key. Part of TFileDataSet (FileDataSet.h).
#include "FileDataSetGuard.h"

// ---------------------------------------------------------------------------------------------
// Fields

HRESULT TFileDataSet::FieldCount(Variant* Result) {
    return Answer(Result, [&] {
        RequireOpen("FieldCount");
        return Variant(static_cast<int64_t>(Schema().Fields.size()));
    });
}

HRESULT TFileDataSet::FieldName(const Variant& Index, Variant* Result) {
    return Answer(Result, [&] {
        RequireOpen("FieldName");
        int64_t i = Index.AsInteger();
        int64_t n = static_cast<int64_t>(Schema().Fields.size());
        if (i < 0 || i >= n)
            throw EEngineError("FieldName: field index " + IntToStr(i) + " is out of range (0 to " +
                                   IntToStr(n - 1) + ")",
                               E_INVALIDARG);
        return Variant(Schema().Fields[static_cast<size_t>(i)].Name);
    });
}

HRESULT TFileDataSet::GetFieldValue(const Variant& Name, Variant* Result) {
    return Answer(Result, [&] {
        int i = FieldIndex(Name, "GetFieldValue");
        return FCurrent.Values.empty() ? Variant(String()) : Variant(FCurrent.Values[i]);
    });
}

HRESULT TFileDataSet::SetFieldValue(const Variant& Name, const Variant& Value) {
    return Run([&] {
        int i = FieldIndex(Name, "SetFieldValue");
        if (!IsEditing()) {
            Variant state;
            State(&state);
            throw EEngineError("SetFieldValue: field " + QuoteInput(Schema().Fields[i].Name) +
                                   " cannot be set in state " + QuoteInput(state.AsString()) +
                                   "; call Edit or Append first",
                               E_FAIL);
        }
        const TFieldDef& field = Schema().Fields[i];
        String value = Value.AsString();
        String fault = TextFault(value);
        if (!fault.empty())
            throw EEngineError("SetFieldValue: field " + QuoteInput(field.Name) + ": " + fault, E_INVALIDARG);
        if (FState == TEngineState::Edit && FRights.IsReadOnlyField(field.Name)) {
            // Bound controls write back every field they show: the stored value is no change.
            if (NormalizeValue(field, value) != NormalizeValue(field, FBuffer[i]))
                Refuse("change field " + QuoteInput(field.Name));
            return;
        }
        FBuffer[i] = value;
    });
}

HRESULT TFileDataSet::IsKeyField(const Variant& Name, Variant* Result) {
    return Answer(Result, [&] { return Variant(Schema().Fields[FieldIndex(Name, "IsKeyField")].Key); });
}

HRESULT TFileDataSet::FieldSize(const Variant& Name, Variant* Result) {
    return Answer(Result, [&] { return Variant(Schema().Fields[FieldIndex(Name, "FieldSize")].Size); });
}

// ---------------------------------------------------------------------------------------------
// Filter

HRESULT TFileDataSet::Filtered(Variant* Result) {
    return Answer(Result, [&] { return Variant(FFiltered); });
}

// A filter changed: the view is read again; a view that could not be read leaves the filter as
// it was (Undo).
template <class F> void TFileDataSet::RebuildViewOrUndo(F&& Undo) {
    try {
        RebuildView();
    } catch (...) {
        Undo();
        throw;
    }
}

HRESULT TFileDataSet::SetFiltered(const Variant& Value) {
    return Run([&] {
        bool on = Value.AsBoolean();
        RequireOpen("SetFiltered");
        if (on == FFiltered) return;
        ConnectAgainIfLost(true);
        FFiltered = on;
        RebuildViewOrUndo([&] { FFiltered = !on; });
        TellViewChanged();
    });
}

HRESULT TFileDataSet::ClearFilterCommands() {
    return Run([&] {
        if (FFilters.empty()) return;
        auto before = std::exchange(FFilters, {});
        if (IsOpen() && FFiltered) {
            RebuildViewOrUndo([&] { FFilters = std::move(before); });
            TellViewChanged();
        }
    });
}

HRESULT TFileDataSet::AddFilterCommand(const Variant& Line, Variant* Result) {
    return Run([&] {
        RequireOpen("AddFilterCommand");
        auto command = ParseFilterCommand(Line.AsString(), Schema());
        if (Result) *Result = true;
        if (!command) return;
        FFilters.push_back(*command);
        if (FFiltered) {
            RebuildViewOrUndo([&] { FFilters.pop_back(); });
            TellViewChanged();
        }
    });
}

// ---------------------------------------------------------------------------------------------
// Going to a key

HRESULT TFileDataSet::LocateKey(const Variant& Key, Variant* Result) {
    if (!Result) return E_POINTER;
    return Run([&] {
        RequireOpen("LocateKey");
        ConnectAgainIfLost(true);
        if (FState != TEngineState::Browse) {
            Variant state;
            State(&state);
            throw EEngineError("LocateKey: the cursor cannot go to a key in state " +
                                   QuoteInput(state.AsString()) + "; post or cancel the record first",
                               E_FAIL);
        }
        // The key as a post would store it: a text the key field cannot hold is no key of it.
        const TFieldDef& field = Schema().Key();
        String value = Key.AsString();
        const String fault = NormalizeAndCheck(field, value);
        if (!fault.empty())
            throw EEngineError("LocateKey: key field " + QuoteInput(field.Name) + ": " + fault, E_INVALIDARG);
        *Result = false;
        if (!Have(0)) return;
        TStoredRecord found;
        {
            TReads reads(*FStorage); // the search reads many rows: under one lock
            FView.SetPos(SeekKey(value, found));
        }
        FCurrent = std::move(found);
        if (FCurrent.Version != 0) {
            TKey key = FStorage->KeyFromValue(value),
                 at = FStorage->KeyFromValue(FCurrent.Values[static_cast<size_t>(Schema().KeyIndex)]);
            *Result = !(at < key) && !(key < at);
        }
        FOnDataChange();
    });
}
