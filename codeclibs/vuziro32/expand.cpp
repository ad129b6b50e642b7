// Decoding one JPEG strip (OxaJPEGExpand*): the tables-only stream first when there
// is one, then the strip pulled through the caller's read callback, rows out top
// first into the caller's buffer. The decoder lives in the caller's work memory
// between Open and Close. ReadHeader decodes nothing; it keeps nothing either, unless
// the caller asks it to leave the parsed decoder in work for Open (keepDecoder), which
// spares a second parse of the tables and the strip's header.
#include <cstring>

#include <jerror.h>

#include "codeclibs/vuziro32/jpeg_trap.h"
#include "codeclibs/vuziro32/vuziro32.h"

namespace {

// Limits on what a hostile stream can make the decoder do. Sequential streams need
// memory for a few rows only; a progressive one keeps the whole image's coefficients,
// which is refused beyond kMemoryLimit. kMaxScans and kMaxEndHandOvers stop streams
// that would keep the decoder busy without end.
constexpr long kMemoryLimit = 256L * 1024 * 1024;
constexpr int kMaxScans = 1000;
constexpr uint32_t kMaxEndHandOvers = 1u << 17;
constexpr uint64_t kLiveMagic = 0x4a50454744454331ull;  // a decoder is open in work
constexpr uint64_t kDeadMagic = 0x4a50454744454330ull;  // it failed; Close reports why
constexpr uint64_t kHeaderMagic = 0x4a50454744454348ull; // ReadHeader kept it, not started
constexpr uint64_t kIdleMagic = 0x4a50454744454349ull;   // Close kept it for the next strip

const JOCTET kEndOfImage[2] = {0xFF, 0xD9};

// The tables the tables-only stream defined, as it left them, and the stream itself (a
// copy in the decoder's permanent pool). A strip may bring tables of its own into the
// same slots; before the next strip on a decoder kept from strip to strip the stream's
// come back, so every strip sees what a fresh decoder would have read.
struct TablesSnapshot {
  JQUANT_TBL quant[NUM_QUANT_TBLS];
  JHUFF_TBL dc[NUM_HUFF_TBLS], ac[NUM_HUFF_TBLS];
  unsigned quantSlots, dcSlots, acSlots;  // bit i: slot i was defined
  uint8_t *stream;
  uint32_t streamBytes;
};

struct DecodeState {
  uint64_t magic;
  JpegTrap trap;
  jpeg_decompress_struct cinfo;
  jpeg_source_mgr source;
  jpeg_progress_mgr progress;
  JpegExpandParams *block;
  bool created;          // jpeg_create_decompress has run: destroy before leaving
  bool readingTables;    // the source is the tables-only stream
  uint32_t endHandOvers; // times the data source had nothing but an end marker
  uint32_t rowLength;    // bytes of one output row
  uint16_t failure;      // with kDeadMagic: what Data reported
  TablesSnapshot tables;
};

DecodeState *StateOf(jpeg_decompress_struct *cinfo) {
  return reinterpret_cast<DecodeState *>(reinterpret_cast<char *>(cinfo) -
                                         offsetof(DecodeState, cinfo));
}

void SupplyEndOfImage(jpeg_source_mgr *source) {
  source->next_input_byte = kEndOfImage;
  source->bytes_in_buffer = sizeof kEndOfImage;
}

void InitSource(jpeg_decompress_struct *) {}
void TermSource(jpeg_decompress_struct *) {}

// libjpeg has used up what it had: the tables stream simply ends (an end marker is
// made up if it lacks one); the strip asks the caller's callback for more. Whatever
// the callback returns, libjpeg reads only the count it gave.
boolean FillInput(jpeg_decompress_struct *cinfo) {
  DecodeState *state = StateOf(cinfo);
  if (state->readingTables) {
    SupplyEndOfImage(&state->source);
    return TRUE;
  }
  JpegExpandParams *block = state->block;
  const uint8_t *data = nullptr;
  uint32_t count = block->readCallback(&data, 0, block);
  bool endOnly = data == nullptr || count == 0 ||
                 (count == 2 && data[0] == 0xFF && data[1] == 0xD9);
  if (endOnly && ++state->endHandOvers > kMaxEndHandOvers) {
    TrapFail(reinterpret_cast<jpeg_common_struct *>(cinfo), kJpegCodecError);
  }
  if (data == nullptr || count == 0) {
    state->trap.damaged = true;
    SupplyEndOfImage(&state->source);
    return TRUE;
  }
  state->source.next_input_byte = data;
  state->source.bytes_in_buffer = count;
  return TRUE;
}

void SkipInput(jpeg_decompress_struct *cinfo, long count) {
  jpeg_source_mgr *source = cinfo->src;
  if (count <= 0) {
    return;
  }
  size_t left = static_cast<size_t>(count);
  while (left > source->bytes_in_buffer) {
    left -= source->bytes_in_buffer;
    source->bytes_in_buffer = 0;
    FillInput(cinfo);
  }
  source->next_input_byte += left;
  source->bytes_in_buffer -= left;
}

void CheckScans(jpeg_common_struct *object) {
  auto *cinfo = reinterpret_cast<jpeg_decompress_struct *>(object);
  if (cinfo->is_decompressor && cinfo->input_scan_number > kMaxScans) {
    TrapFail(object, kJpegCodecError);
  }
}

// A tables-only stream cut inside a segment would parse without complaint: libjpeg
// reads the made-up end marker as table values and decodes with wrong tables. So its
// segments are walked first: each must lie wholly inside the stream. Ending at a
// segment boundary without EOI is fine.
bool TablesStreamIsWhole(const uint8_t *s, uint32_t n) {
  if (n < 2 || s[0] != 0xFF || s[1] != 0xD8) return false;
  uint32_t i = 2;
  while (i < n) {
    if (s[i] != 0xFF) return false;
    while (i < n && s[i] == 0xFF) i++;  // fill bytes
    if (i == n) return true;
    uint8_t marker = s[i++];
    if (marker == 0xD9) return true;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (n - i < 2) return false;
    uint32_t length = uint32_t(s[i]) << 8 | s[i + 1];
    if (length < 2 || length > n - i) return false;
    i += length;
  }
  return true;
}

// A stream of more than one scan (progressive, or sequential with components in
// separate scans) keeps the coefficients of the whole image until its last scan.
// Sized in 64 bits before libjpeg tries, since 32-bit libjpeg's own sum can wrap.
bool CoefficientsFit(const jpeg_decompress_struct &cinfo) {
  if (!jpeg_has_multiple_scans(const_cast<jpeg_decompress_struct *>(&cinfo))) return true;
  uint64_t bytes = 0;
  for (int i = 0; i < cinfo.num_components; i++) {
    const jpeg_component_info &c = cinfo.comp_info[i];
    bytes += uint64_t(c.width_in_blocks) * c.height_in_blocks * sizeof(JBLOCK);
  }
  return bytes <= uint64_t(kMemoryLimit);
}

uint16_t ColourSpaceOf(const jpeg_decompress_struct &cinfo) {
  switch (cinfo.num_components) {
  case 1:
    return kJpegGrey;
  case 3:
    return cinfo.jpeg_color_space == JCS_RGB ? kJpegRgb : kJpegYCbCr;
  case 4:
    return cinfo.jpeg_color_space == JCS_YCCK ? kJpegYcck : kJpegCmyk;
  default:
    return 0;
  }
}

template <class Table>
unsigned SlotsOf(Table *const *tables, int count) {
  unsigned slots = 0;
  for (int i = 0; i < count; i++) slots |= tables[i] != nullptr ? 1u << i : 0u;
  return slots;
}

void TakeSnapshot(DecodeState *state) {
  jpeg_decompress_struct *cinfo = &state->cinfo;
  TablesSnapshot &t = state->tables;
  t.quantSlots = SlotsOf(cinfo->quant_tbl_ptrs, NUM_QUANT_TBLS);
  t.dcSlots = SlotsOf(cinfo->dc_huff_tbl_ptrs, NUM_HUFF_TBLS);
  t.acSlots = SlotsOf(cinfo->ac_huff_tbl_ptrs, NUM_HUFF_TBLS);
  for (int i = 0; i < NUM_QUANT_TBLS; i++) {
    if (cinfo->quant_tbl_ptrs[i]) t.quant[i] = *cinfo->quant_tbl_ptrs[i];
  }
  for (int i = 0; i < NUM_HUFF_TBLS; i++) {
    if (cinfo->dc_huff_tbl_ptrs[i]) t.dc[i] = *cinfo->dc_huff_tbl_ptrs[i];
    if (cinfo->ac_huff_tbl_ptrs[i]) t.ac[i] = *cinfo->ac_huff_tbl_ptrs[i];
  }
}

// The decoder holds tables in the slots the tables stream defined and no others (a
// strip that filled another slot leaves a decoder that is not kept).
bool SlotsAsSnapshot(const DecodeState *state) {
  const jpeg_decompress_struct *cinfo = &state->cinfo;
  const TablesSnapshot &t = state->tables;
  return SlotsOf(cinfo->quant_tbl_ptrs, NUM_QUANT_TBLS) == t.quantSlots &&
         SlotsOf(cinfo->dc_huff_tbl_ptrs, NUM_HUFF_TBLS) == t.dcSlots &&
         SlotsOf(cinfo->ac_huff_tbl_ptrs, NUM_HUFF_TBLS) == t.acSlots;
}

void RestoreSnapshot(DecodeState *state) {
  jpeg_decompress_struct *cinfo = &state->cinfo;
  const TablesSnapshot &t = state->tables;
  for (int i = 0; i < NUM_QUANT_TBLS; i++) {
    if (t.quantSlots & (1u << i)) *cinfo->quant_tbl_ptrs[i] = t.quant[i];
  }
  for (int i = 0; i < NUM_HUFF_TBLS; i++) {
    if (t.dcSlots & (1u << i)) *cinfo->dc_huff_tbl_ptrs[i] = t.dc[i];
    if (t.acSlots & (1u << i)) *cinfo->ac_huff_tbl_ptrs[i] = t.ac[i];
  }
}

// The block names the tables stream the kept decoder read.
bool SameTablesStream(const DecodeState *state, const JpegExpandParams *block) {
  const TablesSnapshot &t = state->tables;
  return block->tablesBytes == t.streamBytes &&
         (t.streamBytes == 0 || std::memcmp(block->tables, t.stream, t.streamBytes) == 0);
}

uint16_t ReadStripHeader(DecodeState *state);

// Creates the decoder, reads the tables stream (if any) and the strip's header, and
// chooses the output form. Leaves the header in cinfo; decodes nothing.
uint16_t BeginStream(void *context) {
  auto *state = static_cast<DecodeState *>(context);
  JpegExpandParams *block = state->block;
  jpeg_decompress_struct *cinfo = &state->cinfo;

  jpeg_create_decompress(cinfo);
  state->created = true;
  cinfo->mem->max_memory_to_use = kMemoryLimit;
  state->progress.progress_monitor = CheckScans;
  cinfo->progress = &state->progress;

  state->source.init_source = InitSource;
  state->source.fill_input_buffer = FillInput;
  state->source.skip_input_data = SkipInput;
  state->source.resync_to_restart = jpeg_resync_to_restart;
  state->source.term_source = TermSource;
  cinfo->src = &state->source;

  if (block->tablesBytes > 0) {
    if (!TablesStreamIsWhole(block->tables, block->tablesBytes)) return kJpegCodecError;
    state->readingTables = true;
    state->source.next_input_byte = block->tables;
    state->source.bytes_in_buffer = block->tablesBytes;
    if (jpeg_read_header(cinfo, FALSE) != JPEG_HEADER_TABLES_ONLY) {
      return kJpegCodecError;
    }
    state->tables.stream = static_cast<uint8_t *>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, block->tablesBytes));
    std::memcpy(state->tables.stream, block->tables, block->tablesBytes);
    state->tables.streamBytes = block->tablesBytes;
  }
  TakeSnapshot(state);
  return ReadStripHeader(state);
}

// A decoder Close kept, for the next strip: the tables stream's tables back in their
// slots, then the strip's header.
uint16_t ResumeStream(void *context) {
  auto *state = static_cast<DecodeState *>(context);
  RestoreSnapshot(state);
  return ReadStripHeader(state);
}

uint16_t ReadStripHeader(DecodeState *state) {
  JpegExpandParams *block = state->block;
  jpeg_decompress_struct *cinfo = &state->cinfo;
  state->readingTables = false;
  state->source.next_input_byte = nullptr;
  state->source.bytes_in_buffer = 0;
  state->endHandOvers = 0;
  jpeg_read_header(cinfo, TRUE);

  uint16_t colourSpace = ColourSpaceOf(*cinfo);
  if (colourSpace == 0 || cinfo->image_width > 0xFFFF || cinfo->image_height > 0xFFFF) {
    return kJpegUnsupported;
  }
  if (!CoefficientsFit(*cinfo)) return kJpegNoMemory;
  // The first scan's components need their quantisation tables now, from the strip
  // or the tables stream; finding out here lets ReadHeader refuse a strip that cannot
  // decode (an abbreviated strip whose JPEGTables are missing).
  for (int i = 0; i < cinfo->comps_in_scan; i++) {
    int table = cinfo->cur_comp_info[i]->quant_tbl_no;
    if (table < 0 || table >= NUM_QUANT_TBLS || cinfo->quant_tbl_ptrs[table] == nullptr) {
      return kJpegCodecError;
    }
  }
  switch (colourSpace) {
  case kJpegGrey:
    cinfo->out_color_space = JCS_GRAYSCALE;
    break;
  case kJpegRgb:
  case kJpegYCbCr:
    cinfo->out_color_space = JCS_EXT_BGR;
    break;
  default:
    cinfo->out_color_space = JCS_CMYK;
    break;
  }
  jpeg_calc_output_dimensions(cinfo);
  state->rowLength = cinfo->output_width * static_cast<uint32_t>(cinfo->output_components);

  block->width = static_cast<uint16_t>(cinfo->image_width);
  block->rows = static_cast<uint16_t>(cinfo->image_height);
  block->colourSpace = colourSpace;
  block->rowBytes = state->rowLength;
  block->outBytes = state->rowLength;
  block->workBytes = WorkBytesFor(sizeof(DecodeState));
  return kJpegOk;
}

uint16_t StartDecoding(void *context) {
  auto *state = static_cast<DecodeState *>(context);
  jpeg_start_decompress(&state->cinfo);
  return kJpegOk;
}

uint16_t DecodeRows(void *context) {
  auto *state = static_cast<DecodeState *>(context);
  JpegExpandParams *block = state->block;
  jpeg_decompress_struct *cinfo = &state->cinfo;

  uint32_t left = cinfo->output_height - cinfo->output_scanline;
  uint32_t fit = block->outBytes / state->rowLength;
  uint32_t want = block->rowsPerCall == 0 ? fit : block->rowsPerCall;
  if (want > fit) want = fit;
  if (want > left) want = left;

  uint8_t *out = block->outBuffer;
  uint32_t made = 0;
  while (made < want) {
    JSAMPROW rows[16];
    uint32_t batch = want - made < 16 ? want - made : 16;
    for (uint32_t i = 0; i < batch; i++) {
      rows[i] = out + static_cast<size_t>(made + i) * state->rowLength;
    }
    JDIMENSION got = jpeg_read_scanlines(cinfo, rows, batch);
    if (got == 0) {
      return kJpegCodecError;  // a source that suspends; ours never does
    }
    made += got;
  }
  block->rowsPerCall = static_cast<uint16_t>(made);
  return kJpegOk;
}

uint16_t FinishDecoding(void *context) {
  auto *state = static_cast<DecodeState *>(context);
  jpeg_finish_decompress(&state->cinfo);
  return kJpegOk;
}

void EndStream(DecodeState *state) {
  if (state->created) {
    jpeg_destroy_decompress(&state->cinfo);
    state->created = false;
  }
  state->magic = 0;
}

bool BlockUsable(const JpegExpandParams *block) {
  return block != nullptr && block->readCallback != nullptr &&
         (block->tablesBytes == 0 || block->tables != nullptr);
}

void PrepareState(DecodeState *state, JpegExpandParams *block) {
  std::memset(state, 0, sizeof *state);
  state->block = block;
  TrapInstall(&state->trap, reinterpret_cast<jpeg_common_struct *>(&state->cinfo));
}

// The decoder left in the block's work memory by Open (live or failed), by a ReadHeader
// that kept it or by a Close that kept it for the next strip; nullptr when there is none.
DecodeState *OpenStateOf(JpegExpandParams *block) {
  if (block == nullptr) return nullptr;
  auto *state =
      static_cast<DecodeState *>(StateInWork(block->work, block->workBytes, sizeof(DecodeState)));
  if (state == nullptr || state->block != block) return nullptr;
  if (state->magic != kLiveMagic && state->magic != kDeadMagic && state->magic != kHeaderMagic &&
      state->magic != kIdleMagic) {
    return nullptr;
  }
  return state;
}

// The decoder a ReadHeader kept for Open; nullptr when there is none.
DecodeState *KeptStateOf(JpegExpandParams *block) {
  DecodeState *state = OpenStateOf(block);
  return state != nullptr && state->magic == kHeaderMagic ? state : nullptr;
}

// Releases whatever decoder the block's work holds (a caller starting over without
// Close must not leak the one before).
void ReleaseStateIn(JpegExpandParams *block) {
  if (DecodeState *state = OpenStateOf(block)) EndStream(state);
}

constexpr uint32_t kWorkBytes = WorkBytesFor(sizeof(DecodeState));

}  // namespace

// Reads the tables and the strip's header into the L fields. Without keepDecoder the
// decoder is thrown away and stripBytes put back, so that Open is handed the strip
// again from its start. With it the decoder stays in work for Open (or Close), and the
// strip stays handed over.
extern "C" uint16_t PIM_CODEC_CALL OxaJPEGExpandReadHeader(JpegExpandParams *block) {
  if (!BlockUsable(block)) return kJpegBadBlock;
  uint32_t stripBytes = block->stripBytes;
  if (block->keepDecoder == 0) {
    DecodeState state;
    PrepareState(&state, block);
    uint16_t result = RunTrapped(&state.trap, BeginStream, &state);
    EndStream(&state);
    block->stripBytes = stripBytes;
    return result;
  }
  auto *state = static_cast<DecodeState *>(StateInWork(block->work, block->workBytes, sizeof(DecodeState)));
  if (state == nullptr) {
    block->workBytes = kWorkBytes;  // what the caller is to allocate; nothing was read
    return kJpegBadBlock;
  }
  DecodeState *kept = OpenStateOf(block);
  uint16_t result;
  if (kept != nullptr && kept->magic == kIdleMagic && SameTablesStream(kept, block)) {
    state->trap.damaged = false;
    state->trap.mgr.num_warnings = 0;
    state->failure = kJpegOk;
    result = RunTrapped(&state->trap, ResumeStream, state);
  } else {
    ReleaseStateIn(block);
    PrepareState(state, block);
    result = RunTrapped(&state->trap, BeginStream, state);
  }
  if (result != kJpegOk) {
    EndStream(state);
    block->stripBytes = stripBytes;
    return result;
  }
  state->magic = kHeaderMagic;
  return kJpegOk;
}

// Starts decoding: from the decoder ReadHeader kept in work when there is one and the
// strip was not handed over again since (stripBytes still 0), else from a full parse.
extern "C" uint16_t PIM_CODEC_CALL OxaJPEGExpandOpen(JpegExpandParams *block) {
  DecodeState *kept = KeptStateOf(block);
  if (!BlockUsable(block) || block->outBuffer == nullptr) {
    if (kept != nullptr) EndStream(kept);
    return kJpegBadBlock;
  }
  auto *state =
      static_cast<DecodeState *>(StateInWork(block->work, block->workBytes, sizeof(DecodeState)));
  if (state == nullptr) return kJpegBadBlock;
  if (kept != nullptr && block->stripBytes > 0) {
    EndStream(kept);
    kept = nullptr;
  }
  uint32_t outBufferBytes = block->outBytes;
  uint16_t result = kJpegOk;
  if (kept == nullptr) {
    // The caller's outBytes now says how big outBuffer is; BeginStream would overwrite
    // it with the row length, so keep it.
    ReleaseStateIn(block);
    PrepareState(state, block);
    result = RunTrapped(&state->trap, BeginStream, state);
    block->outBytes = outBufferBytes;
  }
  if (result == kJpegOk && outBufferBytes < state->rowLength) result = kJpegBadBlock;
  if (result == kJpegOk) result = RunTrapped(&state->trap, StartDecoding, state);
  if (result != kJpegOk) {
    EndStream(state);
    return result;
  }
  state->magic = kLiveMagic;
  return kJpegOk;
}

extern "C" uint16_t PIM_CODEC_CALL OxaJPEGExpandData(JpegExpandParams *block) {
  DecodeState *state = OpenStateOf(block);
  if (state == nullptr || state->magic != kLiveMagic) return kJpegOutOfOrder;  // no Open
  if (block->outBuffer == nullptr || block->outBytes < state->rowLength) return kJpegBadBlock;
  if (state->cinfo.output_scanline >= state->cinfo.output_height) {
    block->rowsPerCall = 0;
    return kJpegOutOfOrder;
  }
  uint16_t result = RunTrapped(&state->trap, DecodeRows, state);
  if (result != kJpegOk) {
    block->rowsPerCall = 0;
    EndStream(state);
    state->magic = kDeadMagic;
    state->failure = result;
  }
  return result;
}

// Ends the strip. When every row was read the rest of the stream is read up to its
// end marker, so that damage found there is reported too. A decoder ReadHeader kept
// and Open never started ends with nothing to report. With keepDecoder the decoder is
// kept in work for the next strip's ReadHeader (unless a strip left it with tables in
// slots the tables stream did not fill, or finishing it failed); without, it is
// released, a decoder kept before too.
extern "C" uint16_t PIM_CODEC_CALL OxaJPEGExpandClose(JpegExpandParams *block) {
  DecodeState *state = OpenStateOf(block);
  if (state == nullptr) return kJpegOk;
  if (state->magic == kDeadMagic) {
    state->magic = 0;
    return state->failure;
  }
  uint16_t result = kJpegOk;
  if (state->magic == kLiveMagic && state->cinfo.output_scanline >= state->cinfo.output_height) {
    result = RunTrapped(&state->trap, FinishDecoding, state);
  }
  const bool keep = block->keepDecoder != 0 && state->created && result == kJpegOk && SlotsAsSnapshot(state);
  if (state->magic == kLiveMagic && result == kJpegOk && state->trap.damaged) result = kJpegDamaged;
  if (keep) {
    jpeg_abort_decompress(&state->cinfo);  // back to the start, the tables kept
    state->magic = kIdleMagic;
    return result;
  }
  EndStream(state);
  return result;
}
