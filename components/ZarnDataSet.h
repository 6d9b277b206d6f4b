// The data set: the non-visual component that owns one record engine and stands for it on a
// form. It forwards its settings to the engine, opens and closes it, re-applies its stored
// filter lines at every opening, carries the DB procedures and triggers, and answers the
// engine's four callbacks through the one data source linked to it.
#pragma once

#include "Classes.h"
#include "FAccLib.h"
#include "IFileDataSet.h"

#include <memory>

class TZarnLiveRefresh;

// What the data set asks of the one data source linked to it. The data source implements it, so
// the data set needs nothing of the data source's controls.
// The navigator moves, a post, and a jump to a record anywhere in the view (the grid's scroll
// bar, its page keys, a key looked up), that the controls prepare for.
enum class TNavMove { First, Prior, Next, Last, Post, Jump };

// What the data set tells its data source: the engine's events as they arrive, and the steps
// around them that the controls prepare for.
class TZarnDataSetClient {
public:
    virtual ~TZarnDataSetClient() = default;
    // The engine's data changed: every linked control shows the current record again.
    virtual void RefreshControls() = 0;
    // Every linked navigator sets its buttons from the engine's state.
    virtual void RefreshNavigators() = 0;
    // The engine's state changed.
    virtual void StateChanged() = 0;
    // The view changed under the cursor (a filter, other programs' changes, a delete).
    virtual void ViewReset() = 0;
    // Inside Post: every linked edit and grid writes what it shows into the record; Inserting
    // tells a new record from an edited one.
    virtual void WriteControlsToRecord(bool Inserting) = 0;
    // A move (or a post) is about to happen: every control prepares for it.
    virtual void PrepareForMove(TNavMove Move) = 0;
};

class TZarnFileDataSet : public TComponent, public IFileDataSetTriggers {
public:
    explicit TZarnFileDataSet(TComponent* AOwner);
    ~TZarnFileDataSet() override;

    // Completes an activation requested while the form was loading.
    void Notification(TComponent* AComponent, TOperation Operation) override;

    // --- published properties
    const String& AccessFile() const { return FAccessFile; }
    void SetAccessFile(const String& Value);
    const String& AccessUser() const { return FAccessUser; }
    void SetAccessUser(const String& Value);
    const String& SchemaFileName() const { return FSchemaFileName; }
    void SetSchemaFileName(const String& Value);
    bool Active() const { return FActive; }
    void SetActive(bool Value);
    bool DataReadOnly() const { return FDataReadOnly; }
    void SetDataReadOnly(bool Value);
    // The stored lines themselves: callers may edit them in place.
    TStringList* FilterCommand() const { return FFilterCommand; }
    void SetFilterCommand(TStrings* Value);
    TDbMethods* DBMethods() const { return FDBMethods; }
    // Other programs' changes are taken in by themselves while the form browses and its user is
    // idle (with an engine that can be watched); False leaves them for the next action.
    bool LiveRefresh() const;
    void SetLiveRefresh(bool Value);

    // A program's long series of engine operations (adding many records, say): between
    // DisableControls and the matching EnableControls the linked controls are not brought up to
    // date after every operation, only once at the end, showing where the series left the
    // engine. A record whose editing began meanwhile was never shown, so the controls write
    // nothing into it; an edit begun before keeps what the user typed. Calls nest.
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return FControlsDisabled > 0; }
    // Takes in the changes other programs committed since the engine last read its view, each
    // through the engine's callbacks; true when there were any.
    bool DrainPending();

    // --- engine handlers (called only by the engine)
    void EngineDataChange();
    void EngineUpdateRecord();
    void EngineStateChange();
    void EngineDataReset();

    // --- what the engine asks of its attached data set
    bool RunTriggers(TTriggerMoment Moment, const String& CallUser) override;

    // Activation was requested while loading and has not been carried out.
    bool FActivatePending = false;
    // The data source linked to this data set, or none.
    TZarnDataSetClient* LinkedSource() const { return FLinkedSource; }
    // The stored filter command lines.
    TStringList* FFilterCommand = nullptr;
    // The record engine; the data set holds the only reference.
    IFileDataSetPtr FEngine;

private:
    friend class TZarnFileDataSource; // links and unlinks itself
    enum class TRecordCountStep { Immediate, Pending };
    void OpenSequence(TRecordCountStep Step);

    String FAccessUser;
    String FAccessFile;
    String FSchemaFileName;
    bool FActive = false;
    bool FDataReadOnly = false;
    TDbMethods* FDBMethods = nullptr;
    int FControlsDisabled = 0;
    // Something the controls follow happened while they were disabled.
    bool FControlsBehind = false;
    // The record being inserted or edited was never shown by the controls.
    bool FEditingUnseen = false;
    // The data source linked to this data set; written only by the data source.
    TZarnDataSetClient* FLinkedSource = nullptr;
    // Made by the constructor, freed first by the destructor.
    std::unique_ptr<TZarnLiveRefresh> FLiveRefresh;
};
