// A compiled filter (TFilterProgram) as the server evaluates it: a condition for the statement
// that reads the view, keeping exactly the records TFilterCommand::Matches keeps. The columns'
// names come from the schema, quoted; everything a filter line holds (positions, values) goes
// as parameters, never into the statement's text.
#pragma once

#include "Filter.h"

#include <vector>

struct TServerCondition {
    // True for the rows kept; false or NULL (which a WHERE takes as false) for the others.
    String Sql;
    // The texts of the parameters $First, $First + 1, ... that Sql names, in order.
    std::vector<String> Params;
};

// Columns: the schema under the server's column names (ServerColumns), whose field types say
// how each column is stored (a whole number as bigint, everything else as text).
TServerCondition ServerCondition(const TFilterProgram& Filter, const TSchema& Columns, int First = 1);
