/* kit_test.c: the host author's kit as a C11 host meets it. Every helper of
 * sonolith/sonolith_import.h and the guarded call of libsonolith_kit.a,
 * against a plug-in loaded with dlopen.
 *
 *   kit_test_c PLUGIN SAMPLES_DIR
 *
 * PLUGIN defaults to $SONOLITH_PLUGIN, SAMPLES_DIR to $SONOLITH_SOURCE_DIR/samples.
 * The test runs the plug-in with the file-model reader in charge (a debug
 * database it writes itself), so that layout and description are answered,
 * and with an allocation limit, so that a large read raises the plug-in's
 * out-of-memory exception. Prints one line per failed check; exit 0 when
 * every check holds. */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <sonolith/sonolith_import.h>

static int failures = 0;

#define CHECK(condition)                                                       \
  do {                                                                         \
    if (!(condition)) {                                                        \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                              \
    }                                                                          \
  } while (0)

static int same_string(const char* a, const char* b) {
  return a && b ? strcmp(a, b) == 0 : a == b;
}

static void names(void) {
  CHECK(same_string(sonolith_label_name(SONOLITH_LABEL_Left), "Left"));
  CHECK(same_string(sonolith_label_name(SONOLITH_LABEL_None), "None"));
  CHECK(same_string(sonolith_label_name(SONOLITH_LABEL_AmbisonicZ), "AmbisonicZ"));
  CHECK(SONOLITH_LABEL_Center == 102 && SONOLITH_LABEL_RightOfCenter == 108);
  CHECK(sonolith_label_name(120) == NULL && sonolith_label_name(-1) == NULL);
  CHECK(same_string(sonolith_selector_name(SONOLITH_SELECTOR_OpenFile), "OpenFile"));
  CHECK(same_string(sonolith_selector_name(64), "GetChannelLayout"));
  CHECK(sonolith_selector_name(2) == NULL && sonolith_selector_name(75) == NULL);
  CHECK(same_string(sonolith_sample_type_name(SONOLITH_SAMPLE_Int16BE), "Int16BE"));
  CHECK(same_string(sonolith_sample_type_name(14), "Other"));
  CHECK(sonolith_sample_type_name(12) == NULL && sonolith_sample_type_name(0) == NULL);
  CHECK(same_string(sonolith_result_name(SONOLITH_RESULT_GeneralFailure), "GeneralFailure"));
}

static void version(const char* plugin, const char* sample) {
  char text[64];
  snprintf(text, sizeof text, "%d.%d.%d", SONOLITH_VERSION_MAJOR, SONOLITH_VERSION_MINOR,
           SONOLITH_VERSION_PATCH);
  CHECK(strcmp(text, SONOLITH_VERSION_STRING) == 0);

  char found[64] = "unset";
  CHECK(sonolith_plugin_version(plugin, found, sizeof found) == SONOLITH_PLUGIN_VERSION_Ok);
  CHECK(strcmp(found, SONOLITH_VERSION_STRING) == 0);
  char tight[sizeof SONOLITH_VERSION_STRING];
  CHECK(sonolith_plugin_version(plugin, tight, sizeof tight) == SONOLITH_PLUGIN_VERSION_Ok);
  char small[sizeof SONOLITH_VERSION_STRING - 1] = "x";
  CHECK(sonolith_plugin_version(plugin, small, sizeof small) == SONOLITH_PLUGIN_VERSION_TooSmall);
  CHECK(small[0] == 0);
  CHECK(sonolith_plugin_version("/nonexistent/libsonolith.so", found, sizeof found) ==
        SONOLITH_PLUGIN_VERSION_Unreadable);
  CHECK(found[0] == 0);
  CHECK(sonolith_plugin_version(sample, found, sizeof found) == SONOLITH_PLUGIN_VERSION_NotElf);
  /* An ELF file without the note: this very program. */
  CHECK(sonolith_plugin_version("/proc/self/exe", found, sizeof found) ==
        SONOLITH_PLUGIN_VERSION_NoVersion);
}

struct PathCase {
  const char* bytes;
  size_t units;
  uint16_t expected[8];
};

static void paths(void) {
  static const struct PathCase cases[] = {
      {"", 0, {0}},
      {"a.aif", 5, {'a', '.', 'a', 'i', 'f'}},
      {"caf\xC3\xA9", 4, {'c', 'a', 'f', 0xE9}},         /* U+00E9 */
      {"caf\xE9", 4, {'c', 'a', 'f', 0xDCE9}},            /* Latin-1 byte */
      {"\xE2\x82\xAC", 1, {0x20AC}},                      /* euro sign */
      {"\xF0\x9F\x8E\xB5", 2, {0xD83C, 0xDFB5}},          /* U+1F3B5, a pair */
      {"\xE2\x82", 2, {0xDCE2, 0xDC82}},                  /* truncated */
      {"\xC0\xAF", 2, {0xDCC0, 0xDCAF}},                  /* overlong */
      {"\xED\xA0\x80", 3, {0xDCED, 0xDCA0, 0xDC80}},      /* encoded surrogate */
      {"\xF4\x90\x80\x80", 4, {0xDCF4, 0xDC90, 0xDC80, 0xDC80}}, /* past U+10FFFF */
      {"\x80" "A", 2, {0xDC80, 'A'}},                     /* stray continuation */
  };
  for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    uint16_t out[9];
    memset(out, 0xAB, sizeof out);
    const size_t units = sonolith_path_from_bytes(cases[k].bytes, out, 9);
    if (units != cases[k].units || memcmp(out, cases[k].expected, units * 2) != 0 ||
        out[units] != 0) {
      fprintf(stderr, "path case %zu: %zu units\n", k, units);
      ++failures;
    }
    /* Measuring, and a buffer one unit short: nothing but an empty string. */
    CHECK(sonolith_path_from_bytes(cases[k].bytes, NULL, 0) == cases[k].units);
    if (units > 0) {
      memset(out, 0xAB, sizeof out);
      CHECK(sonolith_path_from_bytes(cases[k].bytes, out, units) == units && out[0] == 0);
    }
  }
}

static SonolithEntry entry;

static int32_t call(int32_t selector, void* a, void* b) {
  return sonolith_call(entry, selector, NULL, a, b);
}

/* Opens path through the guarded call; the file object, or NULL. */
static void* open_file(const char* path, uint16_t* wide, size_t capacity, int64_t* reference,
                       int32_t* answer) {
  CHECK(sonolith_path_from_bytes(path, wide, capacity) < capacity);
  imFileOpenRec8 open;
  memset(&open, 0, sizeof open);
  open.path = wide;
  *reference = -1;
  *answer = call(SONOLITH_SELECTOR_OpenFile, reference, &open);
  return open.importer;
}

/* Imports a copy of sample under a name that is not UTF-8 and checks what
 * the plug-in reports of it, with the names of the kit. */
static void import(const char* sample, const char* folder) {
  char path[4096];
  snprintf(path, sizeof path, "%s/tone-caf\xE9.aiff", folder);
  FILE* in = fopen(sample, "rb");
  FILE* out = fopen(path, "wb");
  CHECK(in && out);
  if (!in || !out) return;
  char bytes[65536];
  for (size_t n; (n = fread(bytes, 1, sizeof bytes, in)) > 0;) fwrite(bytes, 1, n, out);
  fclose(in);
  fclose(out);

  uint16_t wide[4096];
  int64_t reference;
  int32_t r;
  void* file = open_file(path, wide, 4096, &reference, &r);
  CHECK(r == SONOLITH_RESULT_Ok && file != NULL && reference == 1);
  if (!file) return;
  FileLocationRecord location;
  memset(&location, 0, sizeof location);
  location.path = wide;
  static imFileInfoRec8 info;
  memset(&info, 0, sizeof info);
  info.importer = file;
  CHECK(call(SONOLITH_SELECTOR_GetInfo, &location, &info) == SONOLITH_RESULT_Ok);
  CHECK(info.channels == 2);
  CHECK(same_string(sonolith_sample_type_name(info.sampleType), "Int16BE"));

  imGetAudioChannelLayoutRec layout;
  memset(&layout, 0, sizeof layout);
  layout.importer = file;
  CHECK(call(SONOLITH_SELECTOR_GetChannelLayout, NULL, &layout) == SONOLITH_RESULT_Ok);
  CHECK(layout.channelLabels[0] == SONOLITH_LABEL_Left);
  CHECK(same_string(sonolith_label_name(layout.channelLabels[1]), "Right"));

  /* A read that needs more than the allocation limit: the plug-in raises,
   * and the guarded call answers 99 where a bare call would end this host. */
  enum { kFrames = 1 << 15 }; /* 22050 frames of 4 bytes are read: more than 64 KiB */
  float* left = malloc(kFrames * sizeof(float));
  float* right = malloc(kFrames * sizeof(float));
  float* buffers[2] = {left, right};
  imImportAudioRec7 read = {0, kFrames, buffers, file};
  CHECK(left && right);
  if (left && right) {
    CHECK(call(SONOLITH_SELECTOR_ReadAudio, NULL, &read) == SONOLITH_RESULT_GeneralFailure);
    /* The plug-in stays usable: a small read is served. */
    read.size = 16;
    CHECK(call(SONOLITH_SELECTOR_ReadAudio, NULL, &read) == SONOLITH_RESULT_Ok);
  }
  free(left);
  free(right);

  CHECK(call(SONOLITH_SELECTOR_DisposeFile, &reference, file) == SONOLITH_RESULT_Ok);
  CHECK(reference == -1);
  remove(path);
}

int main(int argc, char** argv) {
  const char* plugin = argc > 1 ? argv[1] : getenv("SONOLITH_PLUGIN");
  char samples[4096];
  if (argc > 2) {
    snprintf(samples, sizeof samples, "%s", argv[2]);
  } else {
    const char* source = getenv("SONOLITH_SOURCE_DIR");
    snprintf(samples, sizeof samples, "%s/samples", source ? source : ".");
  }
  if (!plugin) return fprintf(stderr, "usage: kit_test_c PLUGIN SAMPLES_DIR\n"), 2;
  char sample[4200];
  snprintf(sample, sizeof sample, "%s/tone-stereo-16bit.aiff", samples);

  char folder[] = "/tmp/sonolith-kit-XXXXXX";
  if (!mkdtemp(folder)) return perror("mkdtemp"), 2;
  char database[64];
  snprintf(database, sizeof database, "%s/debug.txt", folder);
  FILE* keys = fopen(database, "w");
  if (!keys) return perror(database), 2;
  fputs("Sonolith.DisableLegacyAIFFParser=true\n", keys);
  fclose(keys);
  /* The platform reads its settings once, when the plug-in first needs them. */
  setenv("QEL_DEBUG_DATABASE", database, 1);
  setenv("QEL_ALLOC_LIMIT", "65536", 1);
  setenv("QEL_ASSERT_LOG", "/dev/null", 1);

  names();
  version(plugin, sample);
  paths();

  void* library = dlopen(plugin, RTLD_NOW | RTLD_LOCAL);
  CHECK(library != NULL);
  if (library) {
    *(void**)&entry = dlsym(library, "xImportEntry");
    CHECK(entry != NULL);
  }
  if (entry) {
    StartupRecord startup;
    memset(&startup, 0, sizeof startup);
    CHECK(call(SONOLITH_SELECTOR_Startup, &startup, NULL) == SONOLITH_RESULT_StartupOk);
    import(sample, folder);
    CHECK(call(SONOLITH_SELECTOR_Shutdown, NULL, NULL) == SONOLITH_RESULT_Ok);
  }
  remove(database);
  rmdir(folder);
  if (failures == 0) printf("kit_test_c: every check holds\n");
  return failures == 0 ? 0 : 1;
}
