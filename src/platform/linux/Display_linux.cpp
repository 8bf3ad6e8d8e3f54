// The chooser of the display backend: the backends built into this program, one line each. A new
// display backend adds its file (Display_<name>.cpp) and its line here.
#include <vector>

#include "platform/linux/Display_x11.h"

namespace tovik {

namespace {

struct TBuiltDisplay {
  TDisplayKind Kind;
  std::unique_ptr<IDisplayBackend> (*Create)(TDisplayDeps ADeps);
};

constexpr TBuiltDisplay kBuiltDisplays[] = {
    {TDisplayKind::dkX11, &CreateX11Display},
};

}  // namespace

std::unique_ptr<IDisplayBackend> IDisplayBackend::Create(const TDisplayEnv& AEnv, TDisplayDeps ADeps) {
  std::vector<TDisplayKind> built;
  for (const TBuiltDisplay& b : kBuiltDisplays) built.push_back(b.Kind);
  const TDisplayChoice choice = ChooseDisplay(AEnv, built);
  if (ADeps.Log) ADeps.Log(choice.Line);
  for (const TBuiltDisplay& b : kBuiltDisplays)
    if (b.Kind == choice.Kind) return b.Create(std::move(ADeps));
  return nullptr;
}

}  // namespace tovik
