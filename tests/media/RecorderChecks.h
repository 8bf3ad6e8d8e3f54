// What the recorder tests share: a recording opened with libavformat and checked (pictures, size,
// decodable frames, fragments without holes), and a fixture that feeds a recorder synthetic pictures.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "media/TovikCapture.h"
#include "media/ffmpeg/TovikMF_ffmpeg.h"
#include "media/ffmpeg/TovikMP4_ffmpeg.h"
#include "tests/support/SyntheticScreen.h"

namespace tovik::test {

namespace fs = std::filesystem;

struct TFileFacts {
  bool Opened = false;
  int W = 0, H = 0;
  int Packets = 0;
  int Decoded = 0;  // pictures the h264 decoder gave without error
  double Seconds = 0;  // from the first picture's start to the last picture's end
  int Holes = 0;       // fragments that do not start where the one before them ended
};

// Reads the fragments' own tables (libavformat's reader reports one frame time for the last picture of
// a fragment whatever the file says): a fragment's start (tfdt) against the end of the one before it
// (its start plus its pictures' durations from trun, tfhd or trex).
inline int FragmentHoles(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  const std::string d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u32 = [&](std::size_t p) -> std::uint64_t {
    if (p + 4 > d.size()) return 0;
    return std::uint64_t(std::uint8_t(d[p])) << 24 | std::uint64_t(std::uint8_t(d[p + 1])) << 16 |
           std::uint64_t(std::uint8_t(d[p + 2])) << 8 | std::uint8_t(d[p + 3]);
  };
  int holes = 0;
  std::uint64_t trexDuration = 0, end = 0, start = 0, duration = 0, defaultDuration = 0;
  bool any = false;
  std::function<void(std::size_t, std::size_t)> walk = [&](std::size_t AFrom, std::size_t ATo) {
    for (std::size_t p = AFrom; p + 8 <= ATo;) {
      const std::uint64_t size = u32(p);
      if (size < 8 || p + size > ATo) return;
      const std::string type = d.substr(p + 4, 4);
      const std::size_t body = p + 8;
      const std::uint32_t flags = std::uint32_t(u32(body) & 0xffffff);
      if (type == "moov" || type == "mvex" || type == "moof") {
        walk(body, p + size);
      } else if (type == "traf") {
        defaultDuration = trexDuration;
        duration = 0;
        walk(body, p + size);
        if (any && start != end) ++holes;
        end = start + duration;
        any = true;
      } else if (type == "trex") {
        trexDuration = u32(body + 12);
      } else if (type == "tfhd") {
        const std::size_t q = body + 8 + (flags & 1 ? 8 : 0) + (flags & 2 ? 4 : 0);
        if (flags & 8) defaultDuration = u32(q);
      } else if (type == "tfdt") {
        start = u32(body) >> 24 ? (u32(body + 4) << 32 | u32(body + 8)) : u32(body + 4);
      } else if (type == "trun") {
        const std::uint64_t n = u32(body + 4);
        std::size_t q = body + 8 + (flags & 1 ? 4 : 0) + (flags & 4 ? 4 : 0);
        const std::size_t step =
            4 * (((flags & 0x100) != 0) + ((flags & 0x200) != 0) + ((flags & 0x400) != 0) + ((flags & 0x800) != 0));
        if (!(flags & 0x100)) duration += n * defaultDuration;
        for (std::uint64_t k = 0; (flags & 0x100) && k < n && q + 4 <= p + size; ++k, q += step) duration += u32(q);
      }
      p += size;
    }
  };
  walk(0, d.size());
  return holes;
}

inline TFileFacts Inspect(const std::string& APath) {
  TFileFacts f;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, APath.c_str(), nullptr, nullptr) < 0) return f;
  if (avformat_find_stream_info(fmt, nullptr) < 0 || fmt->nb_streams != 1) {
    avformat_close_input(&fmt);
    return f;
  }
  f.Opened = true;
  AVStream* st = fmt->streams[0];
  f.W = st->codecpar->width;
  f.H = st->codecpar->height;
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  AVCodecContext* dec = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(dec, st->codecpar);
  avcodec_open2(dec, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::int64_t first = INT64_MAX, end = INT64_MIN;
  auto drain = [&] {
    while (avcodec_receive_frame(dec, frame) == 0) {
      if ((frame->flags & AV_FRAME_FLAG_CORRUPT) == 0) ++f.Decoded;
      av_frame_unref(frame);
    }
  };
  while (av_read_frame(fmt, pkt) >= 0) {
    ++f.Packets;
    first = std::min(first, pkt->pts);
    end = std::max(end, pkt->pts + pkt->duration);
    avcodec_send_packet(dec, pkt);
    drain();
    av_packet_unref(pkt);
  }
  avcodec_send_packet(dec, nullptr);
  drain();
  f.Holes = FragmentHoles(APath);
  if (f.Packets > 0) f.Seconds = double(end - first) * av_q2d(st->time_base);
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&dec);
  avformat_close_input(&fmt);
  return f;
}

struct TRecorderFixture : ::testing::Test {
  fs::path Dir;
  std::shared_ptr<IVideoCodecs> Codecs = CreateFfmpegCodecs();
  TBitmap32 Pic;
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("tovik-mp4-" + std::to_string(::getpid()));
    fs::create_directories(Dir);
  }
  void TearDown() override { fs::remove_all(Dir); }
  // Feeds pictures shown at the given times (ms); the picture changes with every call. AKeepUp waits for
  // the worker after each picture, as a recorder that keeps up with the screen (no picture gives way).
  std::string Feed(IMP4Recorder& ARec, const std::vector<std::int64_t>& ATimes, bool AKeepUp = false) {
    Pic.SetSize(ARec.Width(), ARec.Height());
    int n = 0;
    for (std::int64_t t : ATimes) {
      PaintDesktop(Pic.Row(0), Pic.Stride(), Pic.Width(), Pic.Height(), n++);
      const std::string e = ARec.AddFrame(Pic.Row(0), Pic.Stride(), t);
      if (!e.empty()) return e;
      if (AKeepUp) ARec.Drain();
    }
    return "";
  }
};

}  // namespace tovik::test
