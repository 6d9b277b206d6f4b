// Where the grid's next page starts: one value, set only by the grid's named steps and taken,
// with the page, by the page refresh.
#pragma once

enum class TPageStart {
    // A new grid: the page ends at the cursor's record.
    Unplaced,
    // The page starts at record Top and stays there.
    KeepTop,
    // The top is to be worked out: the page ends at the cursor's record.
    EndAtCursor,
    // A navigator move inside a page never placed: the page starts at the cursor's record.
    StartAtCursor,
    // The current row left the page upwards: the page starts at the cursor's record.
    EdgeStepUp,
    // The current row left the page downwards: the page ends at the cursor's record.
    EdgeStepDown,
    // A jump: the page stays at Top while it shows the cursor's record; otherwise the cursor's
    // record goes on row Row, as far as the view allows.
    FollowCursor,
};

struct TPagePlan {
    TPageStart Start = TPageStart::Unplaced;
    // The record on row 0, for KeepTop and FollowCursor.
    int Top = 0;
    // For FollowCursor: the row the cursor's record goes on when the page moves.
    int Row = 0;
    // After the page is filled the current cell goes to the cursor's row, in this column; -1 for
    // no such move. It waits while the cursor's record is not on the page.
    int RelocateCol = -1;
    // The view changed (a data reset) since the page was last filled: a page being edited is
    // numbered again from it.
    bool ViewChanged = false;

    bool operator==(const TPagePlan&) const = default;

    // The record number the plan keeps on row 0: the top kept, -1 when it is to be worked out, 0
    // for a page never placed.
    int TopRecNo() const {
        switch (Start) {
        case TPageStart::KeepTop:
            return Top;
        case TPageStart::Unplaced:
        case TPageStart::StartAtCursor:
            return 0;
        case TPageStart::EndAtCursor:
        case TPageStart::EdgeStepUp:
        case TPageStart::EdgeStepDown:
        case TPageStart::FollowCursor:
            return -1;
        }
        return -1;
    }
};
