// Coding JPEG for TIFF strips (OxaJPEGCompress*): one abbreviated stream per strip
// (no tables inside), and the matching tables-only stream for JPEGTables. Both are
// written through the caller's write callback from a staging buffer; the encoder of
// a strip lives in the caller's work memory between Open and Close.
#include <cstring>

#include <jerror.h>

#include "codeclibs/vuziro32/jpeg_trap.h"
#include "codeclibs/vuziro32/vuziro32.h"

namespace {

constexpr uint32_t kStagingBytes = 4096;  // output staging buffer asked for
constexpr uint32_t kTablesStagingBytes = 1024;
constexpr uint64_t kLiveMagic = 0x4a50454745454331ull;  // an encoder is open in work
constexpr uint64_t kDeadMagic = 0x4a50454745454330ull;  // it failed; Close reports why

struct EncodeState {
  uint64_t magic;
  JpegTrap trap;
  jpeg_compress_struct cinfo;
  jpeg_destination_mgr destination;
  JpegCompressParams *block;
  uint8_t *staging;
  uint32_t stagingBytes;
  bool created;        // jpeg_create_compress has run: destroy before leaving
  uint32_t rowLength;  // bytes of one packed input row
  uint16_t failure;    // with kDeadMagic: what Data reported
};

EncodeState *StateOf(jpeg_compress_struct *cinfo) {
  return reinterpret_cast<EncodeState *>(reinterpret_cast<char *>(cinfo) -
                                         offsetof(EncodeState, cinfo));
}

// The components a block asks for: 1 grey, 3 YCbCr, 0 anything else.
int ComponentsOf(const JpegCompressParams *block, bool tables) {
  if (block->colourSpace == kJpegGrey) return 1;
  if (block->colourSpace == kJpegYCbCr) return 3;
  if (tables && block->outputKind == 0x30) return 1;
  if (tables && block->outputKind == 0x70) return 3;
  return 0;
}

int LibjpegQuality(uint16_t quality) {
  return 100 - (quality > 99 ? 99 : quality);
}

void Hand(EncodeState *state, uint32_t count) {
  JpegCompressParams *block = state->block;
  if (count > 0 && block->writeCallback(state->staging, count, block) == 0) {
    TrapFail(reinterpret_cast<jpeg_common_struct *>(&state->cinfo), kJpegStopped);
  }
}

void InitDestination(jpeg_compress_struct *cinfo) {
  EncodeState *state = StateOf(cinfo);
  state->destination.next_output_byte = state->staging;
  state->destination.free_in_buffer = state->stagingBytes;
}

boolean EmptyOutput(jpeg_compress_struct *cinfo) {
  EncodeState *state = StateOf(cinfo);
  Hand(state, state->stagingBytes);
  InitDestination(cinfo);
  return TRUE;
}

void TermDestination(jpeg_compress_struct *cinfo) {
  EncodeState *state = StateOf(cinfo);
  Hand(state, state->stagingBytes - static_cast<uint32_t>(state->destination.free_in_buffer));
  InitDestination(cinfo);
}

// Creates the encoder with the block's colour space, subsampling and quality. Strip
// and tables streams share this, which is what makes them match.
void CreateEncoder(EncodeState *state, int components) {
  JpegCompressParams *block = state->block;
  jpeg_compress_struct *cinfo = &state->cinfo;
  jpeg_create_compress(cinfo);
  state->created = true;
  state->destination.init_destination = InitDestination;
  state->destination.empty_output_buffer = EmptyOutput;
  state->destination.term_destination = TermDestination;
  cinfo->dest = &state->destination;

  cinfo->image_width = block->width > 0 ? block->width : 1;
  cinfo->image_height = block->height > 0 ? block->height : 1;
  cinfo->input_components = components;
  cinfo->in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_EXT_BGR;
  jpeg_set_defaults(cinfo);
  jpeg_set_colorspace(cinfo, components == 1 ? JCS_GRAYSCALE : JCS_YCbCr);
  if (components == 3) {
    cinfo->comp_info[0].h_samp_factor = block->subsampling >= 1 ? 2 : 1;
    cinfo->comp_info[0].v_samp_factor = block->subsampling == 2 ? 2 : 1;
  }
  jpeg_set_quality(cinfo, LibjpegQuality(block->quality), TRUE);
  // TIFF says what the image is; the stream carries no JFIF or Adobe marker.
  cinfo->write_JFIF_header = FALSE;
  cinfo->write_Adobe_marker = FALSE;
  cinfo->optimize_coding = FALSE;  // the Huffman tables are the standard ones, shared
}

uint16_t StartStrip(void *context) {
  auto *state = static_cast<EncodeState *>(context);
  CreateEncoder(state, state->block->colourSpace == kJpegGrey ? 1 : 3);
  jpeg_suppress_tables(&state->cinfo, TRUE);  // abbreviated: the tables go to JPEGTables
  jpeg_start_compress(&state->cinfo, FALSE);
  return kJpegOk;
}

uint16_t CodeRows(void *context) {
  auto *state = static_cast<EncodeState *>(context);
  JpegCompressParams *block = state->block;
  uint32_t stride = block->rowBytes != 0 ? block->rowBytes : state->rowLength;
  uint32_t given = 0;
  while (given < block->rows) {
    JSAMPROW rows[16];
    uint32_t batch = block->rows - given < 16u ? block->rows - given : 16u;
    for (uint32_t i = 0; i < batch; i++) {
      // libjpeg only reads the rows; its interface just lacks the const.
      rows[i] = const_cast<JSAMPROW>(block->inBuffer + static_cast<size_t>(given + i) * stride);
    }
    JDIMENSION took = jpeg_write_scanlines(&state->cinfo, rows, batch);
    if (took == 0) {
      return kJpegCodecError;  // a destination that suspends; ours never does
    }
    given += took;
  }
  return kJpegOk;
}

uint16_t FinishStrip(void *context) {
  auto *state = static_cast<EncodeState *>(context);
  jpeg_finish_compress(&state->cinfo);
  return kJpegOk;
}

uint16_t WriteTables(void *context) {
  auto *state = static_cast<EncodeState *>(context);
  int components = ComponentsOf(state->block, true);
  CreateEncoder(state, components);
  if (components == 1) {
    // A grey strip uses table 0 only; leave the chroma tables out.
    state->cinfo.quant_tbl_ptrs[1]->sent_table = TRUE;
    state->cinfo.dc_huff_tbl_ptrs[1]->sent_table = TRUE;
    state->cinfo.ac_huff_tbl_ptrs[1]->sent_table = TRUE;
  }
  jpeg_write_tables(&state->cinfo);
  return kJpegOk;
}

void EndEncoder(EncodeState *state) {
  if (state->created) {
    jpeg_destroy_compress(&state->cinfo);
    state->created = false;
  }
  state->magic = 0;
}

void PrepareState(EncodeState *state, JpegCompressParams *block) {
  std::memset(state, 0, sizeof *state);
  state->block = block;
  TrapInstall(&state->trap, reinterpret_cast<jpeg_common_struct *>(&state->cinfo));
}

EncodeState *OpenStateOf(JpegCompressParams *block) {
  if (block == nullptr) return nullptr;
  auto *state =
      static_cast<EncodeState *>(StateInWork(block->work, block->workBytes, sizeof(EncodeState)));
  if (state == nullptr || state->block != block) return nullptr;
  if (state->magic != kLiveMagic && state->magic != kDeadMagic) return nullptr;
  return state;
}

bool StripBlockValid(const JpegCompressParams *block) {
  if (block == nullptr || block->width == 0 || block->height == 0) return false;
  int components = ComponentsOf(block, false);
  if (components == 0) return false;
  return components == 1 || block->subsampling <= 2;
}

}  // namespace

extern "C" uint16_t PIM_CODEC_CALL OxaJPEGCompressBuffer(JpegCompressParams *block) {
  if (block == nullptr) return kJpegBadBlock;
  if (!StripBlockValid(block)) return kJpegUnsupported;
  block->inBytes = static_cast<uint32_t>(block->width) * ComponentsOf(block, false);
  block->outBytes = kStagingBytes;
  block->workBytes = WorkBytesFor(sizeof(EncodeState));
  return kJpegOk;
}

extern "C" uint16_t PIM_CODEC_CALL OxaJPEGCompressOpen(JpegCompressParams *block) {
  if (block == nullptr || block->writeCallback == nullptr || block->outBuffer == nullptr ||
      block->outBytes == 0)
    return kJpegBadBlock;
  if (!StripBlockValid(block)) return kJpegUnsupported;
  auto *state =
      static_cast<EncodeState *>(StateInWork(block->work, block->workBytes, sizeof(EncodeState)));
  if (state == nullptr) return kJpegBadBlock;
  PrepareState(state, block);
  state->staging = block->outBuffer;
  state->stagingBytes = block->outBytes;
  state->rowLength = static_cast<uint32_t>(block->width) * ComponentsOf(block, false);
  uint16_t result = RunTrapped(&state->trap, StartStrip, state);
  if (result != kJpegOk) {
    EndEncoder(state);
    return result;
  }
  state->magic = kLiveMagic;
  return kJpegOk;
}

extern "C" uint16_t PIM_CODEC_CALL OxaJPEGCompressData(JpegCompressParams *block) {
  EncodeState *state = OpenStateOf(block);
  if (state == nullptr || state->magic != kLiveMagic) return kJpegOutOfOrder;
  if (block->rows == 0) return kJpegOk;
  // The rows must lie inside inBuffer: (rows - 1) strides and one packed row.
  uint32_t stride = block->rowBytes != 0 ? block->rowBytes : state->rowLength;
  uint64_t span = static_cast<uint64_t>(block->rows - 1) * stride + state->rowLength;
  if (block->inBuffer == nullptr || stride < state->rowLength || span > block->inBytes)
    return kJpegBadBlock;
  if (block->rows > state->cinfo.image_height - state->cinfo.next_scanline)
    return kJpegOutOfOrder;
  uint16_t result = RunTrapped(&state->trap, CodeRows, state);
  if (result != kJpegOk) {
    EndEncoder(state);
    state->magic = kDeadMagic;
    state->failure = result;
  }
  return result;
}

// Finishes the stream when every row was given; otherwise writes nothing more, so a
// strip cut short by the caller is never passed off as whole.
extern "C" uint16_t PIM_CODEC_CALL OxaJPEGCompressClose(JpegCompressParams *block) {
  EncodeState *state = OpenStateOf(block);
  if (state == nullptr) return kJpegOk;
  if (state->magic == kDeadMagic) {
    state->magic = 0;
    return state->failure;
  }
  uint16_t result = kJpegOutOfOrder;
  if (state->cinfo.next_scanline >= state->cinfo.image_height) {
    result = RunTrapped(&state->trap, FinishStrip, state);
  }
  EndEncoder(state);
  return result;
}

// Writes the tables-only stream in one call. It keeps no state, so the encoder lives
// on this call's stack.
extern "C" uint16_t PIM_CODEC_CALL OxaJPEGCompressTables(JpegCompressParams *block) {
  if (block == nullptr || block->writeCallback == nullptr) return kJpegBadBlock;
  if (ComponentsOf(block, true) == 0) return kJpegUnsupported;
  uint8_t ownStaging[kTablesStagingBytes];
  EncodeState state;
  PrepareState(&state, block);
  if (block->outBuffer != nullptr && block->outBytes > 0) {
    state.staging = block->outBuffer;
    state.stagingBytes = block->outBytes;
  } else if (block->work != nullptr && block->workBytes > 0) {
    state.staging = static_cast<uint8_t *>(block->work);
    state.stagingBytes = block->workBytes;
  } else {
    state.staging = ownStaging;
    state.stagingBytes = sizeof ownStaging;
  }
  uint16_t result = RunTrapped(&state.trap, WriteTables, &state);
  EndEncoder(&state);
  return result;
}
