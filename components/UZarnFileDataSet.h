// The component family in one include: data set, data source, bound edit and label,
// navigator bar, grid.
#pragma once

#include "ZarnDataBinding.h"
#include "ZarnDataSet.h"
#include "ZarnGrid.h"
#include "ZarnNavigator.h"
