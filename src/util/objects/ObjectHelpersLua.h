#pragma once
// The scripts' face of the object helpers.

namespace keel::lua {

// Describes ObjectUtil, CSVFileHelper with DataTable, ToolExtensions and the click query of
// keel.Util (DescribeUtilClickLua, UtilClick.h), once per process.
void DescribeObjectHelpersLua();

// The parts, each described once; DescribeObjectHelpersLua calls them all.
void DescribeObjectUtilLua();
void DescribeCSVFileHelperLua();
void DescribeToolExtensionsLua();

}  // namespace keel::lua
