// The X11 display backend: hands out the X11 screen, the XTest injector, the viewer's X11 key meaning
// (Qt's native key data on X11 is the keysym and the hardware keycode) and the toolkit's clipboard.
#include "platform/linux/Display_x11.h"

#include "platform/linux/TovikKeys_x11.h"

namespace tovik {

namespace {

class TX11ViewerKeys final : public IViewerKeys {
 public:
  int VirtualKeyOf(std::uint32_t ANativeKey, std::uint32_t AScanCode) const override {
    return VkFromXKeyEvent(ANativeKey, AScanCode);
  }
};

class TX11Display final : public IDisplayBackend {
 public:
  explicit TX11Display(TDisplayDeps ADeps)
      : FOwnWindows(ADeps.OwnWindows ? std::move(ADeps.OwnWindows) : std::make_shared<TOwnWindows>()),
        FClipboard(std::move(ADeps.Clipboard)) {}

  TDisplayKind Kind() const override { return TDisplayKind::dkX11; }
  std::shared_ptr<IScreenBackend> OpenScreen() override { return OpenX11Screen(FOwnWindows, FArea); }
  std::unique_ptr<IInputInjector> OpenInjector() override { return OpenXTestInjector(FOwnWindows, FArea); }
  std::shared_ptr<const IViewerKeys> ViewerKeys() const override { return FKeys; }
  std::shared_ptr<IDesktopClipboard> OpenClipboard() override { return FClipboard ? FClipboard() : nullptr; }

 private:
  std::shared_ptr<const TOwnWindows> FOwnWindows;
  std::shared_ptr<TCaptureArea> FArea = std::make_shared<TCaptureArea>();  // the monitor being shown
  std::function<std::shared_ptr<IDesktopClipboard>()> FClipboard;
  std::shared_ptr<const IViewerKeys> FKeys = std::make_shared<TX11ViewerKeys>();
};

}  // namespace

std::unique_ptr<IDisplayBackend> CreateX11Display(TDisplayDeps ADeps) {
  return std::make_unique<TX11Display>(std::move(ADeps));
}

}  // namespace tovik
