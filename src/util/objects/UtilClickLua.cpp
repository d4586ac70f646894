// keel.Util.Raycast and keel.Util.GetClickObject. The hit is a RaycastHit, described with the
// physics faces (keel.Physics).
//   local ok, hit = keel.Util.Raycast(origin, direction, maxDistance)
//   local name = keel.Util.GetClickObject(keel.Camera.main)   -- nil on a miss
#include "lua/bind/Bind.h"
#include "lua/bind/CoreTypesLua.h"
#include "util/objects/UtilClick.h"

namespace keel::lua {

void DescribeUtilClickLua() {
    DescribePlatformTypes();
    KEEL_LUA_ONCE({
        Class<Util>("Util")
            .Static("Raycast",
                    [](Vector3 origin, Vector3 direction, float maxDistance) -> std::tuple<bool, Ref<RaycastHit>> {
                        auto hit = std::make_shared<RaycastHit>();
                        const bool ok = Util::Raycast(origin, direction, *hit, maxDistance);
                        return {ok, ok ? hit : nullptr};
                    },
                    "origin, direction, maxDistance", "true and the nearest hit within maxDistance, or false")
            .Static("GetClickObject", [](Camera* camera) { return Util::GetClickObject(camera); }, "camera",
                    "The name of the object hit through the last pointer press, or nil");
    });
}

}  // namespace keel::lua
