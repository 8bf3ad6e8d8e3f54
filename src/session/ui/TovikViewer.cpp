#include "session/ui/TovikViewer.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QStandardPaths>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "app/ui/TovikButtons.h"
#include "app/ui/TovikTheme.h"
#include "session/ui/TovikOwnWindowTracker.h"
#include "session/ui/TovikViewerBar.h"
#include "session/ui/TovikKeyMap.h"

namespace tovik {

namespace {

const QColor kPictureBack(0x1A1C20), kNotice(0xF09020);

}  // namespace

QImage PictureImage(const std::optional<TPicture24>& APic) {
  if (!APic || APic->Width <= 0 || APic->Height <= 0 ||
      APic->Pixels.size() != static_cast<std::size_t>(APic->Width) * APic->Height * 3)
    return QImage();
  QImage img(APic->Width, APic->Height, QImage::Format_RGB32);
  for (int y = 0; y < APic->Height; ++y) {
    const std::uint8_t* s = APic->Pixels.data() + static_cast<std::size_t>(y) * APic->Width * 3;
    auto* d = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < APic->Width; ++x) d[x] = qRgb(s[x * 3 + 2], s[x * 3 + 1], s[x * 3]);
  }
  return img;
}

// ---- the window ----

TViewerForm::TViewerForm(const QString& ACaption, std::function<TTick()> AClock, int AViewMode, QWidget* parent)
    : QWidget(parent), FClock(std::move(AClock)) {
  setWindowTitle(ACaption);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  setAcceptDrops(true);
  resize(1280, 760);
  if (!parent)
    if (QScreen* s = QGuiApplication::primaryScreen()) move(s->availableGeometry().center() - rect().center());

  FBar = new TViewerBar(this);
  FBar->setGeometry(0, 0, width(), BarHeight);

  FBar->OnItem = [this](TViewerItem AItem) { ItemClicked(AItem); };
  FBar->OnScreen = [this](int AIndex) { ScreenChosen(AIndex); };
  FBar->OnClose = [this] { RequestClose(); };
  FBar->OnCancelSend = [this] {
    FocusPicture();
    if (FEvents) FEvents->OnCancelSend();
  };

  FStrip = new TViewerStrip(this);
  FStrip->move(16, BarHeight + 16);
  FStrip->hide();
  FStrip->SetTop(BarHeight);
  // Thumbnails come from the other PC: PictureImage checks their size against their pixels.
  FStrip->Thumb = [this](int AIndex) { return FEvents ? PictureImage(FEvents->OnGetThumb(AIndex)) : QImage(); };
  FStrip->OnChoose = [this](int AIndex) { ScreenChosen(AIndex); };
  FStrip->OnDropped = [this] { FocusPicture(); };

  FFsBar = new TFullScreenBar(this);
  FFsBar->OnToolBar = [this] { ToggleToolBar(); };
  FFsBar->OnBack = [this] { PostToggleFull(); };

  FFpsTimer.setInterval(1000);
  connect(&FFpsTimer, &QTimer::timeout, this, &TViewerForm::FpsTick);
  FFpsTimer.start();
  FPanTimer.setInterval(25);
  connect(&FPanTimer, &QTimer::timeout, this, [this] {
    if (isActiveWindow()) PanTickAt(mapFromGlobal(QCursor::pos()));
  });
  FFsTimer.setInterval(200);
  connect(&FFsTimer, &QTimer::timeout, this, [this] { FullScreenTickAt(mapFromGlobal(QCursor::pos())); });
  FRecTimer.setSingleShot(true);
  FRecTimer.setTimerType(Qt::PreciseTimer);
  connect(&FRecTimer, &QTimer::timeout, this, &TViewerForm::RecordTick);

  FViewMenu = new QMenu(this);
  auto* group = new QActionGroup(FViewMenu);
  const char* names[] = {"Fit to window, smooth (best for text)", "Fit to window, sharp pixels",
                         "Original size (1:1), move the mouse to an edge to scroll"};
  for (int i = 0; i < 3; ++i) {
    QAction* a = FViewMenu->addAction(QString::fromLatin1(names[i]));
    a->setCheckable(true);
    a->setData(i);
    group->addAction(a);
    connect(a, &QAction::triggered, this, [this, i] {
      SetViewMode(i);
      if (OnViewMode) OnViewMode(FViewMode);
    });
  }
  FTracker = new TOwnWindowTracker(this);
  SetViewMode(AViewMode);
  ThemeWindow(this);
}

TViewerForm::~TViewerForm() {
  FEvents = nullptr;
  StopRecording(false);
}

void TViewerForm::FreeSafely() {
  FEvents = nullptr;
  if (FInDialog) {
    FFreeAfterDialog = true;
    return;
  }
  // The call may come from one of this window's own event handlers (the session ends from the
  // Disconnect button's click): hide now and free once that handler has returned.
  StopRecording(false);
  hide();
  deleteLater();
}

void TViewerForm::ItemClicked(TViewerItem AItem) {
  if (AItem == biFull) {
    PostToggleFull();
    return;
  }
  FocusPicture();
  switch (AItem) {
    case biChat:
      if (FEvents) FEvents->OnChat();
      break;
    case biSend: PickFiles(); break;
    case biView: ShowViewMenu(); break;
    case biMute: ToggleMute(); break;
    case biAdmin:
      if (FEvents) FEvents->OnElevate();
      break;
    case biRestart: AskRestart(); break;
    case biRecord: ToggleRecord(); break;
    case biThumbs:
      FStripOpen = !FStripOpen;
      UpdateStrip();
      break;
    default: break;
  }
}

bool TViewerForm::RunDialog(const std::function<void()>& dialog) {
  FInDialog = true;
  dialog();
  FInDialog = false;
  if (FFreeAfterDialog) {
    deleteLater();
    return false;
  }
  return true;
}

QStringList TViewerForm::Ask(const QString& kind, const QString& text, const std::function<QStringList()>& real) {
  QStringList result;
  const bool alive = RunDialog([&] { result = DialogHook ? DialogHook(kind, text) : real(); });
  return alive ? result : QStringList{QStringLiteral("\x01released")};
}

void TViewerForm::FocusPicture() {
  if (QWidget* f = QApplication::focusWidget(); f && f != this && isAncestorOf(f)) f->clearFocus();
  if (isVisible()) setFocus(Qt::OtherFocusReason);
}

bool TViewerForm::ToolBarShown() const { return !FBar->isHidden(); }
QWidget* TViewerForm::StripPanel() const { return FStrip; }
int TViewerForm::CurrentScreen() const { return FStrip->Current(); }

// ---- pictures ----

void TViewerForm::ShowUpdate(TByteView AUpdate) {
  const int w0 = PicW(), h0 = PicH();
  FPicture.Apply(AUpdate);  // throws on a bad update, leaving the picture as it was
  const TVRect d = Dest();
  if (w0 != PicW() || h0 != PicH() || d.Empty()) {
    CountPicture();
    return;
  }
  // Only where the update painted, in window coordinates, with a pixel to spare for smooth scaling.
  ++FFrameCount;
  int l = PicW(), t = PicH(), r = 0, b = 0;
  for (const TRect& p : FPicture.LastPainted()) {
    l = std::min(l, p.Left);
    t = std::min(t, p.Top);
    r = std::max(r, p.Right());
    b = std::max(b, p.Bottom());
  }
  if (r <= l || b <= t) return;
  const double sx = static_cast<double>(d.Width) / PicW(), sy = static_cast<double>(d.Height) / PicH();
  const int bar = ToolBarShown() ? BarHeight : 0;
  const QRect area(0, bar, width(), std::max(1, height() - bar));
  update(QRect(QPoint(d.Left + static_cast<int>(std::floor(l * sx)) - 2, d.Top + static_cast<int>(std::floor(t * sy)) - 2),
               QPoint(d.Left + static_cast<int>(std::ceil(r * sx)) + 2, d.Top + static_cast<int>(std::ceil(b * sy)) + 2)) &
         area);
}

void TViewerForm::VideoTarget(int AW, int AH, std::uint8_t*& ABits, int& AStride) {
  ABits = nullptr;
  AStride = 0;
  // The size comes from the other PC: refuse what no screen has rather than allocate gigabytes.
  if (AW < 1 || AH < 1 || AW > MaxPictureSide || AH > MaxPictureSide) return;
  try {
    TBitmap32& target = FPicture.Replace(AW, AH);
    ABits = target.Row(0);
    AStride = static_cast<int>(target.Stride());
  } catch (const std::bad_alloc&) {
    FPicture.Replace(0, 0);  // out of memory
  }
}

void TViewerForm::VideoDone() { CountPicture(); }

void TViewerForm::ShowPicture(const QImage& picture) {
  const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
  TBitmap32& target = FPicture.Replace(rgb.width(), rgb.height());
  for (int y = 0; y < rgb.height(); ++y)
    std::memcpy(target.Row(y), rgb.constScanLine(y), static_cast<std::size_t>(rgb.width()) * 4);
  CountPicture();
}

QImage TViewerForm::PictureView() const {
  const TBitmap32& pic = FPicture.Picture();
  if (pic.Width() <= 0 || pic.Height() <= 0) return {};
  return QImage(pic.Row(0), pic.Width(), pic.Height(), static_cast<qsizetype>(pic.Stride()), QImage::Format_RGB32);
}

QImage TViewerForm::Picture() const { return PictureView().copy(); }

void TViewerForm::CountPicture() {
  ++FFrameCount;
  update(0, ToolBarShown() ? BarHeight : 0, width(), height());
}

void TViewerForm::FpsTick() {
  FFps = FpsAfterTick(FFps, FFrameCount);
  FFrameCount = 0;
  FBar->SetFps(FFps);
}

void TViewerForm::SetNotice(const QString& AText) {
  if (AText == FNotice) return;
  FNotice = AText;
  update();
}

void TViewerForm::SetSessionInfo(const QString& ATitle, const QString& ASub) { FBar->SetInfo(ATitle, ASub); }

TVRect TViewerForm::Dest() {
  FDest = PlacePicture(FViewMode, PicW(), PicH(), width(), height(),
                       ToolBarShown() ? BarHeight : 0, FScroll);
  if (!HasPicture()) FDest = {};
  return FDest;
}

void TViewerForm::paintEvent(QPaintEvent* AEvent) {
  QPainter p(this);
  const int bar = ToolBarShown() ? BarHeight : 0;
  const QRect area(0, bar, width(), std::max(1, height() - bar));
  const TVRect d = Dest();
  // The picture covers its own rectangle: only the rest of the area is filled.
  if (d.Empty())
    p.fillRect(area, kPictureBack);
  else
    for (const QRect& r : QRegion(area).subtracted(QRegion(d.Left, d.Top, d.Width, d.Height))) p.fillRect(r, kPictureBack);
  if (!d.Empty()) {
    const QRect target(d.Left, d.Top, d.Width, d.Height);
    p.setClipRect(area);
    const QImage view = PictureView();
    if (d.Width == view.width() && d.Height == view.height()) {
      p.drawImage(target.topLeft(), view);
    } else {
      // Scaled in bands of rows: Qt hands a scaled drawing of more than about a hundred rows to its
      // thread pool in pieces, and on a busy machine waking those threads for every frame costs more
      // than the scaling itself. Each pixel comes out the same either way.
      p.setRenderHint(QPainter::SmoothPixmapTransform, FViewMode != vmFitSharp);
      constexpr int kBand = 64;
      const QRect dirty = AEvent->rect() & area & target;
      for (int y = dirty.top(); y <= dirty.bottom(); y += kBand) {
        p.setClipRect(QRect(dirty.left(), y, dirty.width(), std::min(kBand, dirty.bottom() + 1 - y)));
        p.drawImage(target, view);
      }
    }
    p.setClipping(false);
  }
  if (!HasPicture()) {
    p.setPen(kViewerPlaceholder);
    p.setFont(UiFont(13, false, this));
    p.drawText(QPoint(16, bar + 16 + QFontMetrics(p.font()).ascent()), QStringLiteral("Waiting for the first picture..."));
  }
  if (!FNotice.isEmpty()) {
    const QRect band(0, bar, width(), 44);
    p.fillRect(band, kNotice);
    p.setPen(Qt::white);
    const QFont f = UiFont(16, false, this);
    p.setFont(f);
    const QRect text = band.adjusted(16, 0, -16, 0);
    // Centred, so the screens strip at the top left does not hide it.
    p.drawText(text, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine,
               QFontMetrics(f).elidedText(FNotice, Qt::ElideRight, text.width()));
  }
}

// ---- layout ----

void TViewerForm::resizeEvent(QResizeEvent*) {
  Relayout();
  if (FStrip->isVisible()) FStrip->Clamp();
  if (FFsBar->isVisible()) PlaceFsBar();
}

void TViewerForm::Relayout() {
  FBar->setGeometry(0, 0, width(), BarHeight);
  FBar->Relayout();
  FStrip->SetTop(ToolBarShown() ? BarHeight : 0);
}

// ---- screens ----

void TViewerForm::SetScreens(int ACount, int AMain) {
  // The count comes from the other PC.
  ACount = std::clamp(ACount, 0, 16);
  FStrip->SetScreens(ACount);
  FStrip->SetCurrent((AMain >= 0 && AMain < ACount) ? AMain : 0);
  FBar->SetScreens(ACount, AMain);
  UpdateStrip();
}

void TViewerForm::UpdateStrip() {
  const bool show = FStripOpen && FStrip->Count() > 1;
  if (show != FStrip->isVisible()) {
    FStrip->setVisible(show);
    if (show) {
      FStrip->Clamp();
      FStrip->raise();
      if (FFsBar->isVisible()) FFsBar->raise();
    } else {
      update();
    }
  }
  FBar->ShowStripOpen(FStripOpen);
  if (FEvents) FEvents->OnShowThumbs(show);
}

void TViewerForm::ScreenChosen(int index) {
  if (!FBar->SelectScreen(index)) return;
  if (FEvents) FEvents->OnPickScreen(index);
  FStrip->SetCurrent(index);
  FocusPicture();
}

void TViewerForm::SelectScreen(int AIndex) {
  FBar->SelectScreen(AIndex);
  FStrip->SetCurrent(AIndex);
}

void TViewerForm::ThumbChanged(int AIndex) {
  FStrip->ThumbChanged(AIndex);
}

void TViewerForm::WarpToEdge(int ADir, double AFracY) {
  const TVRect d = Dest();
  if (d.Width <= 0) return;
  const int x = ADir <= 0 ? d.Right() - 13 : d.Left + 12;
  const int y = static_cast<int>(std::lround((d.Height - 1) * AFracY)) + d.Top;
  QCursor::setPos(mapToGlobal(QPoint(x, y)));
}

// ---- transfer ----

void TViewerForm::SetTransfer(const QString& AName, qint64 ADone, qint64 ATotal, int ALeft) {
  FBar->SetTransfer(AName, ADone, ATotal, ALeft);
}

// ---- input ----

void TViewerForm::Input(std::uint8_t kind, const QPoint& client, std::int32_t AData) {
  if (!FEvents) return;
  const TVRect d = Dest();
  if (d.Empty()) return;
  const TVPoint pt = MapToPicture(d, PicW(), PicH(), client.x(), client.y());
  TInputEvent event;
  event.Kind = kind;
  event.X = static_cast<std::int16_t>(std::min(pt.X, 32767));
  event.Y = static_cast<std::int16_t>(std::min(pt.Y, 32767));
  event.Data = AData;
  FEvents->OnInput(event);
}

void TViewerForm::HandleMove(const QPoint& c, Qt::MouseButtons buttons) {
  if (!FEvents) return;
  const TVRect d = Dest();
  if (d.Empty()) return;
  if (d.Height > 0 && !(buttons & Qt::LeftButton)) {
    const int dir = EdgeAt(d, c.x());
    if (dir != 0) FEvents->OnEdge(dir, EdgeFraction(d, c.y()));
    if (!FEvents) return;
  }
  const TVPoint pt = MapToPicture(d, PicW(), PicH(), c.x(), c.y());
  if (pt.X == FLastMoveX && pt.Y == FLastMoveY) return;
  FLastMoveX = pt.X;
  FLastMoveY = pt.Y;
  Input(ikMove, c, 0);
}

void TViewerForm::mouseMoveEvent(QMouseEvent* e) { HandleMove(e->position().toPoint(), e->buttons()); }

namespace {
int ButtonNumber(Qt::MouseButton b) {
  switch (b) {
    case Qt::LeftButton: return 0;
    case Qt::RightButton: return 1;
    case Qt::MiddleButton: return 2;
    default: return -1;
  }
}
}  // namespace

void TViewerForm::mousePressEvent(QMouseEvent* e) {
  if (parentWidget() && !hasFocus()) setFocus(Qt::MouseFocusReason);
  const int b = ButtonNumber(e->button());
  if (b >= 0) Input(ikButtonDown, e->position().toPoint(), b);
}

void TViewerForm::mouseReleaseEvent(QMouseEvent* e) {
  const int b = ButtonNumber(e->button());
  if (b >= 0) Input(ikButtonUp, e->position().toPoint(), b);
}

void TViewerForm::wheelEvent(QWheelEvent* e) {
  const int delta = e->angleDelta().y();
  if (delta != 0) Input(ikWheel, e->position().toPoint(), delta);
  e->accept();
}

namespace {
int VkOf(const IViewerKeys* AKeys, const QKeyEvent* e) {
  return VkFromKeyEvent(AKeys, e->nativeVirtualKey(), e->nativeScanCode(), e->key(),
                        (e->modifiers() & Qt::KeypadModifier) != 0);
}
// Keys the window keeps for itself instead of sending them.
bool IsOwnShortcut(const QKeyEvent* e) { return e->key() == Qt::Key_F11; }
}  // namespace

void TViewerForm::keyPressEvent(QKeyEvent* e) {
  e->accept();
  if (IsOwnShortcut(e)) {
    if (!e->isAutoRepeat()) PostToggleFull();
    return;
  }
  if (const int code = VkOf(FKeys.get(), e)) Input(ikKeyDown, mapFromGlobal(QCursor::pos()), code);
}

void TViewerForm::keyReleaseEvent(QKeyEvent* e) {
  e->accept();
  // A held key repeats as repeated key-downs, like a real keyboard; only the final release goes up.
  if (IsOwnShortcut(e) || e->isAutoRepeat()) return;
  if (const int code = VkOf(FKeys.get(), e)) Input(ikKeyUp, mapFromGlobal(QCursor::pos()), code);
}

bool TViewerForm::event(QEvent* e) {
  if (e->type() == QEvent::ShortcutOverride) {
    // Every key belongs to the other PC: no shortcut of ours or of the parent window takes it.
    e->accept();
    return true;
  }
  return QWidget::event(e);
}

// ---- panning ----

bool TViewerForm::PanTickAt(const QPoint& c) {
  if (FViewMode != vmOriginal || !HasPicture() || !isVisible()) return false;
  const int bar = ToolBarShown() ? BarHeight : 0;
  if (c.y() < bar || c.y() >= height() || c.x() < 0 || c.x() >= width()) return false;
  if (FFsBar->isVisible() && FFsBar->geometry().contains(c)) return false;
  const TVPoint d = PanDistance(c.x(), c.y(), width(), height(), bar);
  if (d.X == 0 && d.Y == 0) return false;
  Dest();  // clamp the offset to the current picture first
  const TVPoint before = FScroll;
  FScroll.X += PanStep(d.X);
  FScroll.Y += PanStep(d.Y);
  Dest();  // clamps
  if (FScroll == before) return false;
  update();
  HandleMove(c, QGuiApplication::mouseButtons());
  return true;
}

void TViewerForm::SetViewMode(int mode) {
  if (mode < 0 || mode > 2) mode = 0;
  FViewMode = mode;
  FBar->ShowViewMode(mode);
  for (QAction* a : FViewMenu->actions()) a->setChecked(a->data().toInt() == mode);
  FScroll = {};
  if (mode == vmOriginal) FPanTimer.start();
  else FPanTimer.stop();
  Relayout();
  update();
}

void TViewerForm::ShowViewMenu() {
  for (QAction* a : FViewMenu->actions()) a->setChecked(a->data().toInt() == FViewMode);
  QWidget* at = FBar->Item(biView);
  RunDialog([this, at] { FViewMenu->exec(at->mapToGlobal(QPoint(0, at->height()))); });
}

// ---- full screen ----

void TViewerForm::PostToggleFull() {
  QMetaObject::invokeMethod(this, [this] { SetFullScreen(!FFull); }, Qt::QueuedConnection);
}

void TViewerForm::SetFullScreen(bool AOn) {
  if (AOn == FFull) return;
  if (AOn) {
    QScreen* screen = window()->windowHandle() ? window()->windowHandle()->screen() : QGuiApplication::primaryScreen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    FHomeParent = parentWidget();
    FHomeMaximized = isMaximized();
    FHomeBounds = FHomeParent ? geometry() : (isMaximized() ? normalGeometry() : geometry());
    FFull = true;
    if (FHomeParent) setParent(nullptr, Qt::Window | Qt::FramelessWindowHint);
    else setWindowFlag(Qt::FramelessWindowHint, true);
    if (screen) setGeometry(screen->geometry());
    FBar->hide();
    FBar->ShowFullScreen(true);
    showFullScreen();
    raise();
    activateWindow();
    PlaceFsBar();
    FFsBar->Begin(FClock());
    FFsTimer.start();
  } else {
    FFull = false;
    FFsTimer.stop();
    FFsBar->hide();
    FBar->show();
    FBar->ShowFullScreen(false);
    if (FHomeParent) {
      setParent(FHomeParent, Qt::Widget);
      setGeometry(FHomeBounds);
      show();
    } else {
      setWindowFlag(Qt::FramelessWindowHint, false);
      showNormal();
      setGeometry(FHomeBounds);
      if (FHomeMaximized) showMaximized();
    }
  }
  Relayout();
  if (FStrip->isVisible()) FStrip->Clamp();
  update();
  FocusPicture();
}

void TViewerForm::PlaceFsBar() {
  FFsBar->move((width() - FFsBar->width()) / 2, ToolBarShown() ? BarHeight : 0);
}

void TViewerForm::ToggleToolBar() {
  FBar->setVisible(FBar->isHidden());
  Relayout();
  PlaceFsBar();
  update();
}

void TViewerForm::FullScreenTickAt(const QPoint& c) {
  const QRect g = FFsBar->geometry();
  const bool near = FullScreenBarNear(c.x(), c.y(), width(), ToolBarShown() ? BarHeight : 0, FFsBar->isVisible(),
                                      {g.x(), g.y(), g.width(), g.height()});
  if (FFsBar->Tick(FClock(), near)) update();
}

// ---- buttons ----

void TViewerForm::ToggleMute() {
  FMuted = !FMuted;
  FBar->ShowMuted(FMuted);
  if (FEvents) FEvents->OnMute(FMuted);
}

void TViewerForm::AskRestart() {
  const QString text = QStringLiteral(
      "Restart the other PC now? Unsaved work there is lost. Tovik connects again once someone signs in on that PC "
      "(it works best when that PC keeps its ID and has unattended access on).");
  const QStringList answer = Ask(QStringLiteral("restart"), text, [&] {
    const auto r = QMessageBox::question(this, windowTitle(), text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    return QStringList{r == QMessageBox::Yes ? QStringLiteral("yes") : QStringLiteral("no")};
  });
  if (answer.value(0) == QLatin1String("yes") && FEvents) FEvents->OnRestart();
}

void TViewerForm::PickFiles() {
  const QStringList files = Ask(QStringLiteral("files"), QStringLiteral("Send files to the other PC"), [&] {
    return QFileDialog::getOpenFileNames(this, QStringLiteral("Send files to the other PC"));
  });
  if (files.value(0) == QLatin1String("\x01released")) return;
  std::vector<std::string> paths;
  for (const QString& f : files)
    if (QFileInfo(f).isFile()) paths.push_back(f.toStdString());
  if (!paths.empty() && FEvents) FEvents->OnSendFiles(paths);
}

void TViewerForm::dragEnterEvent(QDragEnterEvent* e) {
  if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

std::vector<std::string> TViewerForm::DroppedFiles(const QMimeData& AMime) {
  std::vector<std::string> paths;
  for (const QUrl& u : AMime.urls())
    if (u.isLocalFile() && QFileInfo(u.toLocalFile()).isFile()) paths.push_back(u.toLocalFile().toStdString());
  return paths;
}

void TViewerForm::SendDropped(const QMimeData& AMime) {
  const std::vector<std::string> paths = DroppedFiles(AMime);
  if (!paths.empty() && FEvents) FEvents->OnSendFiles(paths);
}

void TViewerForm::dropEvent(QDropEvent* e) {
  SendDropped(*e->mimeData());
  e->acceptProposedAction();
}

// ---- recording ----

void TViewerForm::ToggleRecord() {
  if (FRecorder.Recording()) {
    StopRecording(true);
    return;
  }
  QString folder = FRecordFolder;
  if (folder.isEmpty())
    folder = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation) + QStringLiteral("/Tovik");
  TRecordFileFactory make;
  if (MakeRecorder)
    make = [this, folder](const std::string& APath, int AW, int AH, int AFps) {
      QDir().mkpath(folder);
      return MakeRecorder(APath, AW, AH, AFps);
    };
  const QDateTime at = QDateTime::currentDateTime();
  const TLocalTime local{at.date().year(), at.date().month(), at.date().day(),
                         at.time().hour(), at.time().minute(), at.time().second()};
  const TRecordNotice started =
      FRecorder.Start(FClock(), {PicW(), PicH(), folder.toStdString(), local, FEvents != nullptr}, make);
  if (!FRecorder.Recording()) {
    ShowRecordNotice(started);
    return;
  }
  const TVPoint size = FRecorder.FrameSize();
  FRecFrame = QImage(size.X, size.Y, QImage::Format_RGB32);
  FBar->ShowRecording(true);
  RecordTick();  // the first frame at once
}

void TViewerForm::RecordTick() {
  const TTick now = FClock();
  if (FRecorder.FrameDue(now)) {
    {
      QPainter p(&FRecFrame);
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.drawImage(FRecFrame.rect(), PictureView());
    }
    const TRecordNotice notice = FRecorder.AddFrame(
        now, {FRecFrame.constBits(), FRecFrame.width(), FRecFrame.height(), static_cast<int>(FRecFrame.bytesPerLine())});
    if (!FRecorder.Recording()) {
      RecordingEnded();
      ShowRecordNotice(notice);
      return;
    }
  }
  if (FRecorder.Recording()) {
    const TTick due = FRecorder.NextDeadline();
    FRecTimer.start(static_cast<int>(std::min<TTick>(due > now ? due - now : 0, 1000)));
  }
}

void TViewerForm::StopRecording(bool report) {
  if (!FRecorder.Recording()) return;
  const TRecordNotice notice = FRecorder.Stop(report);
  RecordingEnded();
  ShowRecordNotice(notice);
}

void TViewerForm::RecordingEnded() {
  FRecTimer.stop();
  FBar->ShowRecording(false);
}

void TViewerForm::ShowRecordNotice(const TRecordNotice& ANotice) {
  if (ANotice.Kind == TRecordNotice::rnNone) return;
  const bool error = ANotice.Kind == TRecordNotice::rnError;
  const QString text = QString::fromStdString(ANotice.Text);
  Ask(error ? QStringLiteral("error") : QStringLiteral("info"), text, [&] {
    if (error) QMessageBox::critical(this, windowTitle(), text);
    else QMessageBox::information(this, windowTitle(), text);
    return QStringList{};
  });
}

void TViewerForm::RequestClose() {
  if (FEvents) FEvents->OnUserClose();
}

void TViewerForm::closeEvent(QCloseEvent* e) {
  e->accept();
  RequestClose();
}

}  // namespace tovik
