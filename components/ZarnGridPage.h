// The grid's page: which records its rows show, and where the next page starts (the plan and
// its steps are written at the top of ZarnGridPage.cpp).
#pragma once

#include "ZarnGridState.h"

class TGridPage : public TGridState {
public:
    explicit TGridPage(TComponent* AOwner) : TGridState(AOwner) {}

    // The current row left the page upwards (PastTop) or downwards: the next refresh puts the
    // current record on the top or the bottom row.
    void StepPastEdge(bool PastTop);
    // A navigator move follows: the current cell goes to the current record's row after the next
    // refresh, and with ResetTop (outside an edit) the page top is worked out again.
    void MarkNavigatorMove(bool ResetTop);
    // The page starts at record RecNo at every refresh until the top is worked out again.
    void KeepTopAt(int RecNo);

    // Rebuilds the page around the engine's current record.
    void RefreshPage(const IFileDataSetPtr& Engine);
    // A record is being edited; when the view changed since the last refresh, the page is
    // numbered again from it.
    void FollowViewWhileEditing(const IFileDataSetPtr& Engine);
    // A navigator move (or a post, or a jump) follows: where the next page goes.
    void PrepareForMove(TNavMove Move);
    // The view changed (other programs' changes, a filter, a delete): the page is worked out
    // again, ending at the current record, which the current cell follows.
    void ResetTop();

protected:
    // The page top is to be worked out at the next refresh (an edge step pending stays).
    void ForgetTop();
    // The next refresh places the page by an edge step; no relocation follows it.
    void MarkEdgeStep(TPageStart Edge);

private:
    // Rows FirstRow.. show the records from the engine's cursor on, each cell carrying its number.
    void FillRowsFromCursor(const IFileDataSetPtr& Engine, int FirstRow);
    // A jump follows: the next refresh keeps the page while it shows the cursor's record, and
    // otherwise moves it under the current cell, which keeps its row and column.
    void MarkJump();
};
