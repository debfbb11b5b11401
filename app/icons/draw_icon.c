/* Draws the Tidyframe application icon at every size it is shipped in
 * (tidyframe-<size>.png in the current folder). Run by hand after changing
 * the drawing: cc draw_icon.c $(pkg-config --cflags --libs cairo) -lm */
#include <cairo.h>
#include <math.h>
#include <stdio.h>

static void rounded(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

static void draw(int size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, size / 256.0, size / 256.0);

  /* Tile: violet gradient. */
  cairo_pattern_t* tile = cairo_pattern_create_linear(0, 0, 256, 256);
  cairo_pattern_add_color_stop_rgb(tile, 0, 0.56, 0.43, 0.93);
  cairo_pattern_add_color_stop_rgb(tile, 1, 0.29, 0.20, 0.66);
  rounded(cr, 8, 8, 240, 240, 52);
  cairo_set_source(cr, tile);
  cairo_fill(cr);
  cairo_pattern_destroy(tile);

  /* Folder: back flap and body. */
  cairo_set_source_rgb(cr, 0.98, 0.85, 0.47);
  rounded(cr, 44, 66, 76, 40, 12);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1.0, 0.92, 0.62);
  rounded(cr, 44, 84, 168, 116, 16);
  cairo_fill(cr);

  /* Three tidy lines: files in order. */
  cairo_set_source_rgb(cr, 0.36, 0.26, 0.74);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_width(cr, size < 32 ? 18 : 14);
  double ys[3] = {118, 144, 170};
  double ends[3] = {176, 158, 140};
  for (int i = 0; i < 3; ++i) {
    cairo_move_to(cr, 78, ys[i]);
    cairo_line_to(cr, ends[i], ys[i]);
    cairo_stroke(cr);
  }

  char name[64];
  snprintf(name, sizeof name, "tidyframe-%d.png", size);
  cairo_surface_write_to_png(surface, name);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

int main(void) {
  int sizes[] = {16, 24, 32, 48, 64, 128, 256};
  for (unsigned i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) draw(sizes[i]);
  return 0;
}
