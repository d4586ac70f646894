/*
 * Returns the settings by reference, so callers can change them in place.
 */
#include "platform/ui/UIConfig.h"

#include "platform/Statics.h"
#include "platform/ui/UIRichText.h"

namespace keel {

UIConfig& UIConfig::Get() { return Statics::Get<UIConfig>(); }

}  // namespace keel
