#pragma once
// The scripts' face of the object helpers.

namespace keel::lua {

// Describes ObjectUtil, CSVFileHelper with DataTable, and ToolExtensions, once per process.
void DescribeObjectHelpersLua();

// The parts, each described once; DescribeObjectHelpersLua calls all three.
void DescribeObjectUtilLua();
void DescribeCSVFileHelperLua();
void DescribeToolExtensionsLua();

}  // namespace keel::lua
