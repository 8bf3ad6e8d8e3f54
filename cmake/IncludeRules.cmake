# Which folders each folder may include from, and which outside libraries it may use: the layering
# of the project written down once, in the spirit of Chromium's DEPS files. CheckIncludes.cmake reads
# this file and fails on any #include outside these lists, and on any library a target links that its
# rules do not allow; a folder without an entry fails too, so a new folder starts by saying what it
# depends on.
#
# TOVIK_RULE_<folder>: the project folders (relative to src/, or "relay") whose headers the files of
# <folder> may include; a quoted include without a folder (a header beside the file) is always allowed.
# A single header may be named instead of a folder ("net/TovikWire.h"), and so may a target of a
# folder that holds several (tovik_app_core: only that target's headers).
# TOVIK_SYS_<folder>: the groups of outside headers below that <folder> may include. Headers of the C
# and C++ standard libraries are allowed everywhere.
#
# A folder that holds a Qt-free and a Qt target gives every target rules of its own instead:
# TOVIK_TARGETS_<folder> names the targets, and TOVIK_TARGET_RULE_<target> / TOVIK_TARGET_SYS_<target>
# are their rules. Every file of such a folder must belong to one of them (the target map that CMake
# writes says which; a header without a target of its own belongs to the target of its .cpp).
#
# The posix group (descriptors, processes, signals, the system's account and folder calls) is allowed
# only where TOVIK_WHY_POSIX_<folder or target> says why, next to the grant.
#
# A target may link only the libraries of the folders (and targets) its rules name, and outside
# libraries only of the groups it may include (TOVIK_LINKGROUP_<group>: the CMake names of a group's
# libraries).

# Outside headers by group (regular expressions on the name between < and >). The first group that
# matches decides, so the specific groups come before posix.
set(TOVIK_SYSGROUP_qt "^Q[A-Za-z]*$|^Qt[A-Za-z]*/|^Qt$")
set(TOVIK_SYSGROUP_qtdbus "^QDBus|^QtDBus/")
set(TOVIK_SYSGROUP_x11 "^(xcb|X11|xkbcommon)/")
set(TOVIK_SYSGROUP_sockets "^(sys/socket\\.h|netinet/|arpa/|netdb\\.h|ifaddrs\\.h|net/if|sys/epoll\\.h|sys/un\\.h)")
set(TOVIK_SYSGROUP_processes "^(spawn\\.h|sys/wait\\.h|sys/utsname\\.h)$")
set(TOVIK_SYSGROUP_openssl "^openssl/")
set(TOVIK_SYSGROUP_compression "^(zlib\\.h|libdeflate\\.h)$")
set(TOVIK_SYSGROUP_sqlite "^sqlite3\\.h$")
set(TOVIK_SYSGROUP_pulse "^pulse/")
set(TOVIK_SYSGROUP_ffmpeg "^lib(avcodec|avformat|avutil|swscale)/")
set(TOVIK_SYSGROUP_openh264 "^wels/")
set(TOVIK_SYSGROUP_curl "^curl/")
set(TOVIK_SYSGROUP_systemd "^systemd/")
string(CONCAT TOVIK_SYSGROUP_posix "^(sys|linux|asm|bits)/|"
  "^(unistd|fcntl|dirent|pwd|grp|poll|signal|termios|dlfcn|pthread|sched|semaphore|syslog|libgen|glob|fnmatch|"
  "utime|utmpx|wordexp|strings|aio|mqueue|paths|err|execinfo|link|elf|shadow|ftw|regex|iconv|langinfo|ucontext|"
  "sysexits)\\.h$")
set(TOVIK_SYSGROUPS qt qtdbus x11 sockets processes openssl compression sqlite pulse ffmpeg openh264 curl systemd posix)

# The CMake names of the outside libraries of each group.
set(TOVIK_LINKGROUP_qt "^Qt6::(Core|Gui|Widgets|Test)$")
set(TOVIK_LINKGROUP_qtdbus "^Qt6::DBus$")
set(TOVIK_LINKGROUP_x11 "^PkgConfig::TOVIK_XCB")
set(TOVIK_LINKGROUP_openssl "^OpenSSL::")
set(TOVIK_LINKGROUP_compression "^(ZLIB::ZLIB|PkgConfig::LIBDEFLATE)$")
set(TOVIK_LINKGROUP_sqlite "^PkgConfig::SQLITE3$")
set(TOVIK_LINKGROUP_pulse "^PkgConfig::TOVIK_PULSE$")
set(TOVIK_LINKGROUP_ffmpeg "^PkgConfig::LIBAV$")
set(TOVIK_LINKGROUP_curl "^PkgConfig::TOVIK_CURL$")
set(TOVIK_LINKGROUP_systemd "^PkgConfig::TOVIK_SYSTEMD$")

set(TOVIK_RULE_base base)
set(TOVIK_SYS_base "")
# base's side of the system: files, the log writer, local time and the user account over POSIX, and
# the descriptor owner the platform backends and the relay share. Nothing else of the core calls the
# system itself; a Windows build adds a folder of its own beside this one.
set(TOVIK_RULE_base/posix base)
set(TOVIK_SYS_base/posix posix)
set(TOVIK_WHY_POSIX_base/posix "base's files, log and account are implemented over POSIX here, and only here")
set(TOVIK_RULE_crypto base crypto)
set(TOVIK_SYS_crypto openssl)
set(TOVIK_RULE_net base crypto net)
set(TOVIK_SYS_net "")
# tovik-netcli is a program: it picks the platform's network backend and stops on SIGINT and SIGTERM.
set(TOVIK_RULE_net/tools base crypto net platform/linux)
set(TOVIK_SYS_net/tools posix)
set(TOVIK_WHY_POSIX_net/tools "a command-line program that ends on SIGINT and SIGTERM (sigaction)")
set(TOVIK_RULE_media base media)
set(TOVIK_SYS_media compression)
# The codec libraries (FFmpeg, OpenH264) only in their own backend folder, behind IVideoCodecs and
# IH264Engine.
set(TOVIK_RULE_media/ffmpeg base media)
set(TOVIK_SYS_media/ffmpeg ffmpeg openh264 posix)
set(TOVIK_WHY_POSIX_media/ffmpeg
  "a backend: OpenH264 is loaded at run time (dlopen) and recordings are written through descriptors of their own")
set(TOVIK_RULE_update base crypto update)
set(TOVIK_SYS_update compression)
set(TOVIK_RULE_update/tools base crypto update)
set(TOVIK_SYS_update/tools "")
set(TOVIK_RULE_book base crypto book)
set(TOVIK_SYS_book compression)
set(TOVIK_RULE_book/ui base book book/ui app/ui)
set(TOVIK_SYS_book/ui qt)
set(TOVIK_RULE_session base crypto net media session)
set(TOVIK_SYS_session compression)
# The support service and the desktop broker (Qt-free): the broker's client decorates the session's
# screen and input; the service's loop runs the update unit.
set(TOVIK_RULE_service base media session update service)
set(TOVIK_SYS_service "")
set(TOVIK_RULE_diag base crypto net diag)
set(TOVIK_SYS_diag "")
set(TOVIK_RULE_diag/ui base diag diag/ui app/ui)
set(TOVIK_SYS_diag/ui qt)
set(TOVIK_RULE_records base net/TovikWire.h session/TovikSessionHistory.h records)
set(TOVIK_SYS_records compression)
set(TOVIK_RULE_records/ui base net/TovikWire.h session/TovikSessionHistory.h records records/ui app/ui)
set(TOVIK_SYS_records/ui qt)
set(TOVIK_RULE_session/ui base crypto net media session session/ui app/ui)
set(TOVIK_SYS_session/ui qt)
set(TOVIK_RULE_app/ui base app/ui)
set(TOVIK_SYS_app/ui qt)

# src/app: the run-mode decision and the settings (Qt-free), the main window's logic (Qt-free), the
# main window (Qt) and the program's entry, the composition root that picks the platform backends and
# the codec backend (media/ffmpeg) and links them.
set(TOVIK_TARGETS_app tovik_app_core tovik_app_logic tovik_app_gui tovik)
set(TOVIK_TARGET_RULE_tovik_app_core base update)
set(TOVIK_TARGET_SYS_tovik_app_core "")
set(TOVIK_TARGET_RULE_tovik_app_logic base crypto net session update book tovik_app_core)
set(TOVIK_TARGET_SYS_tovik_app_logic "")
# TovikPlatform.h (the window's TPlatformServices) also holds SystemPlatform(), which names the codec
# backend; only the program calls it.
set(TOVIK_TARGET_RULE_tovik_app_gui base crypto net media media/ffmpeg/TovikMF_ffmpeg.h service update book book/ui
  session session/ui records records/ui diag diag/ui app/ui tovik_app_core tovik_app_logic)
set(TOVIK_TARGET_SYS_tovik_app_gui qt)
set(TOVIK_TARGET_RULE_tovik base media/ffmpeg service update session session/ui app/ui tovik_app_core tovik_app_gui
  platform/linux)
set(TOVIK_TARGET_SYS_tovik qt)

# src/platform/linux: the Linux backends. The Qt-free ones are linked by the tools and the tests of the
# backends too; the ones that need Qt (the desktop's light/dark choice and the restart over D-Bus) only
# by the program.
set(TOVIK_TARGETS_platform/linux tovik_platform_linux tovik_platform_linux_ui)
set(TOVIK_TARGET_RULE_tovik_platform_linux base base/posix crypto net media service update book session diag
  session/ui/TovikKeyMap.h tovik_app_core)
set(TOVIK_TARGET_SYS_tovik_platform_linux x11 sockets processes pulse curl systemd posix)
set(TOVIK_WHY_POSIX_tovik_platform_linux "the backends of the platform interfaces: what they are for")
set(TOVIK_TARGET_RULE_tovik_platform_linux_ui base session app/ui)
set(TOVIK_TARGET_SYS_tovik_platform_linux_ui qt qtdbus)

# The relay server is a program of its own for Linux: its event loop, sockets and stored files.
set(TOVIK_RULE_relay base base/posix crypto net/TovikWire.h relay)
set(TOVIK_SYS_relay sockets sqlite processes posix)
set(TOVIK_WHY_POSIX_relay "the relay server's own program: epoll, signals and its files on Linux")

# Who reads the clocks. In these folders (and their subfolders) time is a parameter: objects take `now`
# from their driver or a clock function handed in, and TickMs/StampMs appear only in the files named by
# TOVIK_CLOCK_READER_<file>, each with its reason (the drivers and the composition roots).
set(TOVIK_CLOCK_FREE net session update service book app)
set(TOVIK_CLOCK_READER_src/app/Tovik.cpp "the program's composition root: the clocks of the broker's client")
set(TOVIK_CLOCK_READER_src/app/TovikPlatform.h "the composition root's clocks (TPlatformServices::WallStamp, Ticks)")
set(TOVIK_CLOCK_READER_src/app/TovikQtDriver.cpp "the program's one timed driver")
set(TOVIK_CLOCK_READER_src/net/tools/TovikTimedLoop.h "the command-line tools' timed driver")
set(TOVIK_CLOCK_READER_src/net/tools/TovikNetCli.cpp "a command-line program's composition root")
