/* example_host: the smallest whole host of the Sonolith plug-in. It loads the
 * plug-in, lists its file types, imports one file through every step of its
 * life (open, info, reads, layout, description, release, dispose) and prints
 * the file's format and a checksum of its samples: FNV-1a (64 bits) over the
 * little-endian bytes of the floats, frame by frame, channel by channel.
 *
 *   cc -std=c11 $(pkg-config --cflags sonolith) -o example_host example_host.c \
 *      $(pkg-config --libs sonolith) -ldl
 *   ./example_host "$(pkg-config --variable=plugin sonolith)" FILE.aiff
 *
 * See host-interface.md for the rules each step follows. */
#include <dlfcn.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sonolith/sonolith_import.h>

static SonolithEntry entry;

/* Every call goes through the kit's guarded call: when the plug-in fails
 * without a result code (out of memory) it raises a C++ exception, which
 * sonolith_call turns into 99 GeneralFailure before it reaches this C code. */
static int32_t call(int32_t selector, void* param1, void* param2) {
  return sonolith_call(entry, selector, NULL, param1, param2);
}

static const char* name_of(int32_t code) {
  const char* name = sonolith_result_name(code);
  return name ? name : "unnamed";
}

static int fail(const char* step, int32_t code) {
  fprintf(stderr, "example_host: %s: %" PRId32 " %s\n", step, code, name_of(code));
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: example_host PLUGIN FILE\n");
    return 2;
  }
  /* Refuse a plug-in older than the kit this host was built with, before
   * loading it. */
  char version[32];
  if (sonolith_plugin_version(argv[1], version, sizeof version) != 0)
    return fprintf(stderr, "example_host: %s carries no version\n", argv[1]), 1;
  int major = 0, minor = 0, patch = 0;
  sscanf(version, "%d.%d.%d", &major, &minor, &patch);
  if (major != SONOLITH_VERSION_MAJOR || minor < SONOLITH_VERSION_MINOR ||
      (minor == SONOLITH_VERSION_MINOR && patch < SONOLITH_VERSION_PATCH))
    return fprintf(stderr, "example_host: plug-in %s, this host needs %s\n", version,
                   SONOLITH_VERSION_STRING), 1;
  printf("plug-in %s\n", version);

  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) return fprintf(stderr, "example_host: %s\n", dlerror()), 1;
  *(void**)&entry = dlsym(library, "xImportEntry");
  if (!entry) return fprintf(stderr, "example_host: no xImportEntry in %s\n", argv[1]), 1;

  StartupRecord startup;
  memset(&startup, 0, sizeof startup);
  int32_t r = call(SONOLITH_SELECTOR_Startup, &startup, NULL);
  if (r != SONOLITH_RESULT_StartupOk) return fail("startup", r);

  for (intptr_t index = 0;; ++index) {
    FormatIndexRecord format;
    memset(&format, 0, sizeof format);
    r = call(SONOLITH_SELECTOR_GetFormatEntry, (void*)index, &format);
    if (r == SONOLITH_RESULT_FormatIndexOutOfRange) break;
    if (r != SONOLITH_RESULT_Ok) return fail("format entry", r);
    uint32_t type = (uint32_t)format.fileType;
    printf("format %d: %c%c%c%c %s (%s)", (int)index, (char)(type >> 24), (char)(type >> 16),
           (char)(type >> 8), (char)type, format.formatName, format.shortName);
    for (size_t at = 0; at < sizeof format.extensions && format.extensions[at];
         at += strlen(format.extensions + at) + 1)
      printf(" .%s", format.extensions + at);
    printf("\n");
  }

  /* The path as the plug-in expects it: a UTF-16 unit never stands for
   * more than one byte of the name, so strlen + 1 units always suffice. */
  const size_t capacity = strlen(argv[2]) + 1;
  uint16_t* path = malloc(capacity * sizeof *path);
  if (!path) return fprintf(stderr, "example_host: out of memory\n"), 1;
  sonolith_path_from_bytes(argv[2], path, capacity);
  int64_t fileReference = -1;
  imFileOpenRec8 open;
  memset(&open, 0, sizeof open);
  open.path = path;
  open.importer = NULL;
  r = call(SONOLITH_SELECTOR_OpenFile, &fileReference, &open);
  if (r != SONOLITH_RESULT_Ok) return fail("open", r);
  void* file = open.importer; /* the plug-in's file object, until the dispose */

  FileLocationRecord location;
  memset(&location, 0, sizeof location);
  location.path = path;
  imFileInfoRec8* info = calloc(1, sizeof *info); /* 4834 bytes: not on the stack */
  if (!info) return fprintf(stderr, "example_host: out of memory\n"), 1;
  info->importer = file;
  r = call(SONOLITH_SELECTOR_GetInfo, &location, info);
  if (r != SONOLITH_RESULT_Ok) return fail("info", r);
  const int32_t channels = info->channels;
  const int64_t frames = info->duration;
  const char* sampleType = sonolith_sample_type_name(info->sampleType);
  printf("file: %s\nchannels: %" PRId32 "\nsample rate: %.0f Hz\nsample type: %" PRId32
         " %s\nframes: %" PRId64 "\n", argv[2], channels, (double)info->sampleRate, info->sampleType,
         sampleType ? sampleType : "?", frames);

  enum { kBlock = 4096 };
  float** buffers = calloc((size_t)channels, sizeof *buffers);
  for (int32_t c = 0; c < channels && buffers; ++c) buffers[c] = malloc(kBlock * sizeof(float));
  uint64_t hash = 0xcbf29ce484222325u;
  for (int64_t at = 0; at < frames; at += kBlock) {
    imImportAudioRec7 read = {at, kBlock, buffers, file};
    r = call(SONOLITH_SELECTOR_ReadAudio, NULL, &read);
    if (r != SONOLITH_RESULT_Ok) return fail("read", r);
    const int64_t count = frames - at < kBlock ? frames - at : kBlock;
    for (int64_t i = 0; i < count; ++i) {
      for (int32_t c = 0; c < channels; ++c) {
        uint32_t bits;
        memcpy(&bits, &buffers[c][i], sizeof bits);
        for (int byte = 0; byte < 4; ++byte) hash = (hash ^ ((bits >> (8 * byte)) & 0xFF)) * 0x100000001b3u;
      }
    }
  }
  printf("checksum: %016" PRIx64 "\n", hash);

  /* Continuing reads start again at frame 0 after a reset. */
  imImportAudioRec7 reset = {0, 0, NULL, file};
  r = call(SONOLITH_SELECTOR_ResetPosition, NULL, &reset);
  if (r != SONOLITH_RESULT_Ok) return fail("reset position", r);
  imImportAudioRec7 next = {0, kBlock, buffers, file};
  r = call(SONOLITH_SELECTOR_ReadNextAudio, NULL, &next);
  if (r != SONOLITH_RESULT_Ok) return fail("read next", r);

  imGetAudioChannelLayoutRec layout;
  memset(&layout, 0, sizeof layout);
  layout.importer = file;
  r = call(SONOLITH_SELECTOR_GetChannelLayout, NULL, &layout);
  printf("layout: %" PRId32 " %s", r, name_of(r));
  for (int32_t c = 0; r == SONOLITH_RESULT_Ok && c < channels && c < 32; ++c) {
    const char* label = sonolith_label_name(layout.channelLabels[c]);
    printf("%s%s", c == 0 ? ": " : " ", label ? label : "?");
  }
  printf("\n");
  char text[256] = "";
  imAnalysisRec analysis;
  memset(&analysis, 0, sizeof analysis);
  analysis.importer = file;
  analysis.bufferSize = (int32_t)sizeof text;
  analysis.buffer = text;
  r = call(SONOLITH_SELECTOR_GetAnalysis, NULL, &analysis);
  printf("description: %" PRId32 " %s%s%s\n", r, name_of(r), r == 0 ? ": " : "", text);

  r = call(SONOLITH_SELECTOR_CloseFileHandle, NULL, file);
  if (r != SONOLITH_RESULT_Ok) return fail("close file handle", r);
  r = call(SONOLITH_SELECTOR_DisposeFile, &fileReference, file);
  if (r != SONOLITH_RESULT_Ok) return fail("dispose", r);
  r = call(SONOLITH_SELECTOR_Shutdown, NULL, NULL);
  if (r != SONOLITH_RESULT_Ok) return fail("shutdown", r);

  for (int32_t c = 0; c < channels && buffers; ++c) free(buffers[c]);
  free(buffers);
  free(info);
  free(path);
  dlclose(library);
  return 0;
}
