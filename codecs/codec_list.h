// The codings of AIFF-C sound data, one row each: every fact about a codec
// that is not its decoder's own code. Each layer expands the rows it needs:
// the AIFF layer the coding and its compression type (aiff/compression_type),
// the decoder everything it decodes with (decoder/codec_table), the checker
// the tolerance it allows (host/check). A row names its decoder and FFmpeg's
// codec only as tokens, so this header includes nothing and every layer can
// include it.
//
// SONOLITH_CODECS(PCM, X) expands PCM(...) for the row of plain integers and
// floats, whose types and stored forms are the PCM rows of the compression
// table ('NONE' stands for them), and X(...) for every other coding, with
// the same fields in the same order:
//
//   coding     its name in aiff::Coding
//   type       its AIFF-C compression type as writers store it (read in any
//              case)
//   frames     the frames one unit decodes to; 0 where the stream is not
//              decoded by units of constant size
//   bytes,per  the bytes of one unit: bytes per Channel, bytes per Unit
//              whatever the channels, per Sample (the stored sample's bytes
//              for every channel), Setup (told by the codec's setup chunk,
//              through the function named in bytes), or None
//   mono       1 where only one channel is served, 0 for any count
//   strategy   how the stream is decoded (decoder/decoding_strategy.h):
//              Units of constant size; Packets of as many whole blocks as
//              fit 4096 bytes, or Blocks, one block a packet, as FFmpeg's
//              demuxer cuts them; or the project's own frame Source
//   decoder    the factory of the project's own packet decoder (decoder/),
//              or nullptr where FFmpeg's decodes the units or packets
//   ffmpeg     FFmpeg's codec (AV_CODEC_ID_ without the prefix) where FFmpeg
//              decodes the stream, NONE where the project decodes it
//   bits       the bits per coded sample FFmpeg's decoder is told; 0 for
//              COMM's sample size
//   text       the localization literal naming the coding in a file's
//              description; nullptr for PCM, named by its stored form
//   tolerance  the largest difference between libsndfile's and FFmpeg's
//              floats that `sonolith check` allows the peer that is not the
//              reference
//   reference  the peer `sonolith check` holds the plug-in to exactly:
//              Sndfile (for PCM), Ffmpeg, or Neither where the project's
//              decoder follows the format's own reference decoder and no peer
//              decodes as it does (the tolerance then applies to every peer)
//
// Adding a codec: a row here, its decoder in decoder/ (with a line in
// decoder/CMakeLists.txt) where the project decodes it, and its test.
#pragma once

// clang-format off
#define SONOLITH_CODECS(PCM, X)                                                                    \
  PCM(Pcm,    "NONE", 1,   0,                 Sample,  0, Units,   MakePcmPacketDecoder,    NONE, 0, \
      nullptr, 0.0f, Sndfile)                                                                      \
  X(MuLaw,    "ulaw", 1,   1,                 Channel, 0, Units,   MakeMuLawPacketDecoder,  NONE, 0, \
      "$$$/Bellwort/Codec/MuLaw=\xCE\xBC-law 2:1", 0.0f, Ffmpeg)                                   \
  X(ALaw,     "alaw", 1,   1,                 Channel, 0, Units,   MakeALawPacketDecoder,   NONE, 0, \
      "$$$/Bellwort/Codec/ALaw=A-law 2:1", 0.0f, Ffmpeg)                                           \
  /* libsndfile keeps the block header's step index (its low 7 bits) in the   */                   \
  /* block's first predictor, FFmpeg clears it: up to 127 steps of 2^-15.     */                   \
  X(Ima4,     "ima4", 64,  34,                Channel, 0, Units,   MakeIma4PacketDecoder,   NONE, 0, \
      "$$$/Bellwort/Codec/IMA4=IMA 4:1 ADPCM", 127.0f / 32768.0f, Ffmpeg)                          \
  X(Gsm610,   "GSM ", 160, 33,                Unit,    1, Units,   MakeGsm610PacketDecoder, NONE, 0, \
      "$$$/Bellwort/Codec/GSM=GSM 6.10", 0.0f, Ffmpeg)                                             \
  X(Mace3,    "MAC3", 6,   2,                 Channel, 0, Units,   MakeMace3PacketDecoder,  NONE, 0, \
      "$$$/Bellwort/Codec/MACE3=MACE 3:1", 0.0f, Ffmpeg)                                           \
  /* FFmpeg rounds the first sample of some pairs the other way than the     */                    \
  /* format's reference decoder: one step of the 8-bit value, 257 / 32768.   */                    \
  X(Mace6,    "MAC6", 6,   1,                 Channel, 0, Units,   MakeMace6PacketDecoder,  NONE, 0, \
      "$$$/Bellwort/Codec/MACE6=MACE 6:1", 257.0f / 32768.0f, Neither)                             \
  X(G722,     "G722", 2,   1,                 Channel, 1, Units,   nullptr,                 ADPCM_G722, 0, \
      "$$$/Bellwort/Codec/G722=G.722 ADPCM", 0.0f, Ffmpeg)                                         \
  X(Qdm2,     "QDM2", 0,   QdesignBlockBytes, Setup,   0, Blocks,  nullptr,                 QDM2, 0, \
      "$$$/Bellwort/Codec/QDM2=QDesign Music 2", 0.0f, Ffmpeg)                                     \
  X(Qdmc,     "QDMC", 0,   QdesignBlockBytes, Setup,   0, Packets, nullptr,                 QDMC, 0, \
      "$$$/Bellwort/Codec/QDMC=QDesign Music", 0.0f, Ffmpeg)                                       \
  X(Qcelp,    "Qclp", 0,   QcelpBlockBytes,   Setup,   0, Blocks,  nullptr,                 QCELP, 0, \
      "$$$/Bellwort/Codec/QCELP=QCELP / PureVoice", 0.0f, Ffmpeg)                                  \
  /* G.726 at 40 kbit/s, little-endian bit order */                                                \
  X(G726,     "G726", 0,   1,                 Channel, 0, Packets, nullptr,                 ADPCM_G726LE, 5, \
      "$$$/Bellwort/Codec/G726=G.726 ADPCM little-endian", 0.0f, Ffmpeg)                           \
  /* 3DO's SDX2 DPCM */                                                                            \
  X(Sdx2,     "SDX2", 0,   1,                 Channel, 0, Packets, nullptr,                 SDX2_DPCM, 0, \
      "$$$/Bellwort/Codec/SDX2=DPCM Squareroot-Delta-Exact", 0.0f, Ffmpeg)                         \
  /* Westwood's IMA ADPCM */                                                                       \
  X(ImaWs,    "ADP4", 0,   1,                 Channel, 0, Packets, nullptr,                 ADPCM_IMA_WS, 0, \
      "$$$/Bellwort/Codec/ADP4=ADPCM IMA Westwood", 0.0f, Ffmpeg)                                  \
  /* Variable-length codes: the project's own frame source (native_source.h) */                    \
  X(Dwvw,     "DWVW", 0,   0,                 None,    0, Source,  nullptr,                 NONE, 0, \
      "$$$/Bellwort/Codec/Unknown=Unknown Codec", 0.0f, Ffmpeg)
// clang-format on
