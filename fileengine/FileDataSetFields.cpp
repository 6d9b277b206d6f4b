// The record engine's fields (names, values, the buffer being typed), its filter (the view read
// again when it changes) and the search for a key. Part of TFileDataSet (FileDataSet.h).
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

// The storage's answer stands when the view agrees with it: the record found is in the view and
// holds its place there (nobody else wrote it since the view was read); then every record of the
// view before it that holds its place has a smaller key, and one written elsewhere with a key at
// or above the one looked for would be the storage's answer, or come after the record found in
// key order (out of place: a search passes over it). A filter may have left such a record out of
// the storage's answer, so with a filter on, the row before the record found must hold its place
// with a key below the one looked for too (the storage's record before it, else asked for). With
// none found, the view's last row must hold its place with a key below. Otherwise the view
// searches itself.
size_t TFileDataSet::SeekKeyByLookUp(const String& Key, TStoredRecord& Out) {
    const std::optional<TFilterProgram> filter = ViewFilter();
    TStorage::TKeyLookUp look;
    look.AskBefore = filter.has_value();
    if (FStorage->LookUpKey(Key, filter ? &*filter : nullptr, FView.Back(), look)) {
        const size_t k = static_cast<size_t>(Schema().KeyIndex);
        const TKey key = FStorage->KeyFromValue(Key);
        auto holds = [&](const TStoredRecord& R, const TKey& RKey) {
            return R.Version != 0 && !FView.MovedElsewhere(R.RowId, TRowKey{RKey, R.Version});
        };
        if (!look.Found) {
            const TKey last = FStorage->KeyFromValue(look.Last.Values[k]);
            if (FView.Complete() && holds(look.Last, last) && last < key) {
                Out = std::move(look.Last);
                return FView.Size() - 1;
            }
        } else if (const TKey at = FStorage->KeyFromValue(look.At.Values[k]);
                   holds(look.At, at) &&
                   (FView.Complete() || !(FStorage->KeyFromValue(FView.Boundary()) < at))) {
            // A local file reads a chunk's key alone as quickly as in company: the chunks' keys
            // are learned as the search meets them; a server's view looks in every chunk.
            TStorage* learn = FStorage->SearchPlan(FView.Size()).Probes <= 1 ? FStorage.get() : nullptr;
            if (const std::optional<size_t> place = FView.FindByKey(look.At.RowId, at, learn)) {
                bool first = !filter || *place == 0;
                if (!first) {
                    const int64_t before = FView.At(*place - 1);
                    std::vector<std::optional<TRowKey>> keys{TRowKey{TKey(), look.BeforeVersion}};
                    if (before != look.BeforeRow) FStorage->KeysOf({before}, keys);
                    first = keys[0] && (before == look.BeforeRow || keys[0]->Key < key) &&
                            !FView.MovedElsewhere(before, keys[0]);
                }
                if (first) {
                    Out = std::move(look.At);
                    return *place;
                }
            }
        }
    }
    return FView.Seek(*FStorage, Key, Out);
}
