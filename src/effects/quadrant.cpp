// Quadrant table mapper: a 160 x 120 view of two 320 x 240 screen tables at half resolution, each
// entry plus a scroll giving a texel, brightened and packed.
#include <algorithm>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "effects/effects.h"

namespace tesmarak {
namespace {

// Both row renderers clip the quadrant first, then turn each remaining pixel into a texel index v
// << 8 | u, fetch that texel, brighten it and pack it. The table path samples every other entry of
// every other table row and adds the scrolls there; the view path reads indices already stored one
// per pixel and scrolls their two bytes. Brightening goes through channel tables built per call,
// or in the view path through saturating arithmetic when the brightness is small enough. With SSE2
// eight pixels go at a time and a scalar loop finishes the row. No state outlives a call.
inline int brighten(int channel, int brightness) { return std::clamp(wrap_add(channel, brightness), 0, 255); }

// Each channel value brightened, clamped and moved to its RGB565 field, for one brightness.
struct BrightFields {
    uint16_t red[256], green[256], blue[256];
};
// Low bits are dropped after the clamp, so 200 with brightness 40 gives 240: red 30 << 11, green
// 60 << 5, blue 30. The three fields never overlap and can simply be ORed.
BrightFields bright_fields(int brightness) {
    BrightFields f;
    for (int c = 0; c < 256; ++c) {
        const int v = brighten(c, brightness);
        f.red[c] = static_cast<uint16_t>((v >> 3) << 11);
        f.green[c] = static_cast<uint16_t>((v >> 2) << 5);
        f.blue[c] = static_cast<uint16_t>(v >> 3);
    }
    return f;
}

inline uint16_t texel_pixel(const RgbTexture& texture, const BrightFields& f, uint32_t index) {
    const uint8_t* texel = texture.bytes + index * 3;
    return static_cast<uint16_t>(f.red[texel[0]] | f.green[texel[1]] | f.blue[texel[2]]);
}

// The texel's top byte must be 0, because texel >> 16 indexes the 256 red entries without a mask.
inline uint16_t texel_pixel(const Texture32& texture, const BrightFields& f, uint32_t index) {
    const uint32_t texel = texture.texels[index];
    return static_cast<uint16_t>(f.red[texel >> 16] | f.green[(texel >> 8) & 0xFFu] | f.blue[texel & 0xFFu]);
}

// The rows k_first .. k_end - 1 and columns j_first .. j_end - 1 of the quadrant at (x0, y0) that
// lie inside the frame and the band of rows; false when there are none.
struct QuadrantClip {
    int j_first, j_end, k_first, k_end;
};
// Limits are relative to the quadrant: x0 = -10 gives columns 10 .. 159, x0 = 200 gives 0 .. 119.
// A quadrant wholly outside has both ends clamped to the same value, which makes the result false.
// The 64-bit differences keep extreme positions from overflowing.
bool clip_quadrant(int x0, int y0, int first_row, int end_row, QuadrantClip& clip) {
    const int64_t top = std::max(0, first_row), bottom = std::min(SCREEN_HEIGHT, end_row);
    clip.j_first = static_cast<int>(std::clamp<int64_t>(-static_cast<int64_t>(x0), 0, QUADRANT_WIDTH));
    clip.j_end = static_cast<int>(std::clamp<int64_t>(SCREEN_WIDTH - static_cast<int64_t>(x0), 0, QUADRANT_WIDTH));
    clip.k_first = static_cast<int>(std::clamp<int64_t>(top - y0, 0, QUADRANT_HEIGHT));
    clip.k_end = static_cast<int>(std::clamp<int64_t>(bottom - y0, 0, QUADRANT_HEIGHT));
    return clip.k_first < clip.k_end && clip.j_first < clip.j_end;
}

}  // namespace

void render_table_quadrant(int u_scroll, int v_scroll, const RgbTexture& texture, const ScreenTable& u_table,
                           const ScreenTable& v_table, int x0, int y0, Frame16& frame, int brightness) {
    render_table_quadrant_rows(u_scroll, v_scroll, texture, u_table, v_table, x0, y0, frame, brightness, 0,
                               SCREEN_HEIGHT);
}

void render_table_quadrant_rows(int u_scroll, int v_scroll, const RgbTexture& texture, const ScreenTable& u_table,
                                const ScreenTable& v_table, int x0, int y0, Frame16& frame, int brightness,
                                int first_row, int end_row) {
    // Pixels that would fall outside the frame or the band of rows are not drawn.
    QuadrantClip clip;
    if (!clip_quadrant(x0, y0, first_row, end_row, clip)) return;
    const int j_first = clip.j_first, j_end = clip.j_end, k_first = clip.k_first, k_end = clip.k_end;
    // Unsigned scrolls make the later additions wrap without signed overflow; -1 becomes
    // 0xFFFFFFFF, which after the mask still moves entry 10 to 9.
    const uint32_t us = static_cast<uint32_t>(u_scroll), vs = static_cast<uint32_t>(v_scroll);
    const BrightFields fields = bright_fields(brightness);

    for (int k = k_first; k < k_end; ++k) {
        // The factor 2 skips every other table row, so quadrant row 5 reads table row 10.
        const uint8_t* u_row = u_table.entries + 2 * k * SCREEN_WIDTH;
        const uint8_t* v_row = v_table.entries + 2 * k * SCREEN_WIDTH;
        // This is the start of the frame row, not of the quadrant: x0 may be negative, and only x0
        // + j with j >= j_first is sure to be a valid column.
        uint16_t* out = frame.pixels + (y0 + k) * SCREEN_WIDTH;
        int j = j_first;
#if defined(__SSE2__)
        // Eight pixels at a time: the even table bytes as 16-bit lanes, scrolled and wrapped to
        // 8 bits, make the texel indices v << 8 | u.
        const __m128i low_byte = _mm_set1_epi16(0xFF);
        const __m128i u_add = _mm_set1_epi16(static_cast<short>(us & 0xFF));
        const __m128i v_add = _mm_set1_epi16(static_cast<short>(vs & 0xFF));
        // The 16 bytes loaded from 2 * j end at 2 * j + 15, at most 319 for a 160-pixel row, so
        // the load stays within the table row.
        for (; j + 8 <= j_end; j += 8) {
            const __m128i u_bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u_row + 2 * j));
            const __m128i v_bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v_row + 2 * j));
            // The first mask drops the odd table bytes, which are the skipped columns. A sum is at
            // most 510, so it fits its lane, and the second mask wraps it mod 256.
            const __m128i u = _mm_and_si128(_mm_add_epi16(_mm_and_si128(u_bytes, low_byte), u_add), low_byte);
            const __m128i v = _mm_and_si128(_mm_add_epi16(_mm_and_si128(v_bytes, low_byte), v_add), low_byte);
            const __m128i index = _mm_or_si128(_mm_slli_epi16(v, 8), u);
            uint16_t* o = out + x0 + j;
            // The extract zero-extends its 16 bits, so indices from 0x8000 up stay positive.
            o[0] = texel_pixel(texture, fields, static_cast<uint32_t>(_mm_extract_epi16(index, 0)));
            o[1] = texel_pixel(texture, fields, static_cast<uint32_t>(_mm_extract_epi16(index, 1)));
            o[2] = texel_pixel(texture, fields, static_cast<uint32_t>(_mm_extract_epi16(index, 2)));
            o[3] = texel_pixel(texture, fields, static_cast<uint32_t>(_mm_extract_epi16(index, 3)));
            o[4] = texel_pixel(texture, fields, static_cast<uint32_t>(_mm_extract_epi16(index, 4)));
            o[5] = texel_pixel(texture, fields, static_cast<uint32_t>(_mm_extract_epi16(index, 5)));
            o[6] = texel_pixel(texture, fields, static_cast<uint32_t>(_mm_extract_epi16(index, 6)));
            o[7] = texel_pixel(texture, fields, static_cast<uint32_t>(_mm_extract_epi16(index, 7)));
        }
#endif
        // Takes the last columns, fewer than eight, or the whole row when there is no SSE2.
        for (; j < j_end; ++j) {
            const uint32_t u = (u_row[2 * j] + us) & 0xFFu;
            const uint32_t v = (v_row[2 * j] + vs) & 0xFFu;
            out[x0 + j] = texel_pixel(texture, fields, v * 256 + u);
        }
    }
}

void render_view_quadrant_rows(int u_scroll, int v_scroll, const Texture32& texture, const QuadrantView& view, int x0,
                               int y0, Frame16& frame, int brightness, int first_row, int end_row) {
    QuadrantClip clip;
    if (!clip_quadrant(x0, y0, first_row, end_row, clip)) return;
    // A scroll moves each byte of an index on its own: (v + v_scroll) << 8 | (u + u_scroll), both mod 256.
    const uint32_t scroll = (static_cast<uint32_t>(v_scroll) & 0xFFu) << 8 | (static_cast<uint32_t>(u_scroll) & 0xFFu);
    // The bytes are added apart so that a carry out of u cannot reach v: index 0x10FF with scroll
    // 0x0001 gives 0x1000, not 0x1100.
    const auto scrolled = [scroll](uint32_t index) {
        return (((index & 0xFF00u) + (scroll & 0xFF00u)) & 0xFF00u) | ((index + scroll) & 0xFFu);
    };
    // Within -255 .. 255 the clamped sum is a saturating byte addition or subtraction; beyond that
    // (where the 32-bit sum may also wrap) the channel tables serve.
    const bool saturating = brightness >= -255 && brightness <= 255;
    // Left unfilled when saturating, since only the table branch below reads it; that saves
    // building 768 entries.
    BrightFields fields;
    if (!saturating) fields = bright_fields(brightness);

    for (int k = clip.k_first; k < clip.k_end; ++k) {
        // The view already has quadrant resolution, so k and j index it directly, without the
        // factor 2 of the screen tables.
        const uint16_t* in = view.indices + k * QUADRANT_VIEW_WIDTH;
        uint16_t* out = frame.pixels + (y0 + k) * SCREEN_WIDTH;
        int j = clip.j_first;
        if (!saturating) {
            for (; j < clip.j_end; ++j) out[x0 + j] = texel_pixel(texture, fields, scrolled(in[j]));
            continue;
        }
#if defined(__SSE2__)
        // Both scroll bytes repeat in every lane, and the byte-wise addition below discards
        // carries between them, matching the scalar lambda.
        const __m128i scroll_bytes = _mm_set1_epi16(static_cast<short>(scroll));
        // At most one of raise and lower is nonzero: brightness -40 gives raise 0 and lower 40.
        // Both lie in 0 .. 255, and the cast to char keeps the bit pattern.
        const __m128i raise = _mm_set1_epi8(static_cast<char>(std::max(brightness, 0)));
        const __m128i lower = _mm_set1_epi8(static_cast<char>(std::max(-brightness, 0)));
        const __m128i red = _mm_set1_epi32(0xF800), green = _mm_set1_epi32(0x07E0), blue = _mm_set1_epi32(0x001F);
        // 0x00RRGGBB in 32-bit lanes to RGB565, sign-extended from 16 bits so that a signed pack keeps it.
        const auto pack = [&](__m128i t) {
            // Each shift brings a channel's top bits to its field and the mask removes the rest,
            // including the texel's top byte: 0x00C86432 becomes 0xC800 | 0x0320 | 0x0006 =
            // 0xCB26.
            const __m128i p = _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_srli_epi32(t, 8), red),
                                                        _mm_and_si128(_mm_srli_epi32(t, 5), green)),
                                           _mm_and_si128(_mm_srli_epi32(t, 3), blue));
            // Without the sign extension, 0xCB26 would be a positive 52006 and the signed pack
            // would saturate it to 0x7FFF.
            return _mm_srai_epi32(_mm_slli_epi32(p, 16), 16);
        };
        for (; j + 8 <= clip.j_end; j += 8) {
            const __m128i index =
                _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + j)), scroll_bytes);
            const uint32_t* t = texture.texels;
            __m128i low = _mm_setr_epi32(static_cast<int>(t[_mm_extract_epi16(index, 0)]),
                                         static_cast<int>(t[_mm_extract_epi16(index, 1)]),
                                         static_cast<int>(t[_mm_extract_epi16(index, 2)]),
                                         static_cast<int>(t[_mm_extract_epi16(index, 3)]));
            __m128i high = _mm_setr_epi32(static_cast<int>(t[_mm_extract_epi16(index, 4)]),
                                          static_cast<int>(t[_mm_extract_epi16(index, 5)]),
                                          static_cast<int>(t[_mm_extract_epi16(index, 6)]),
                                          static_cast<int>(t[_mm_extract_epi16(index, 7)]));
            // Saturation does the clamping: 240 raised by 40 stops at 255, and 30 lowered by 40
            // stops at 0. As one of the two steps changes nothing, their order does not matter.
            low = _mm_subs_epu8(_mm_adds_epu8(low, raise), lower);
            high = _mm_subs_epu8(_mm_adds_epu8(high, raise), lower);
            // The pack puts the four lanes of low into pixels j .. j + 3 and those of high into j
            // + 4 .. j + 7.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x0 + j), _mm_packs_epi32(pack(low), pack(high)));
        }
#endif
        const uint32_t raise_by = static_cast<uint32_t>(std::max(brightness, 0));
        const uint32_t lower_by = static_cast<uint32_t>(std::max(-brightness, 0));
        for (; j < clip.j_end; ++j) {
            const uint32_t texel = texture.texels[scrolled(in[j])];
            const auto channel = [&](int shift) {
                const uint32_t c = std::min((texel >> shift & 0xFFu) + raise_by, 255u);
                // The comparison comes before the subtraction because c is unsigned: 30 - 40 would
                // wrap to a huge value instead of ending at 0.
                return c > lower_by ? c - lower_by : 0u;
            };
            out[x0 + j] = static_cast<uint16_t>((channel(16) >> 3) << 11 | (channel(8) >> 2) << 5 | channel(0) >> 3);
        }
    }
}

}  // namespace tesmarak
