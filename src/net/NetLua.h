#pragma once

namespace keel {

// Describes the network classes for the scripts: keel.NetworkManager, keel.ByteBuffer,
// keel.Message, keel.ConnEvent and keel.Protocal.
void DescribeNetLua();

}  // namespace keel
