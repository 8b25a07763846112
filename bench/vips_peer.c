/* vips_peer: the export work of compare-peers.sh done by libvips in one small
 * program, the way a developer would write it against the library: one
 * demand-driven pipeline per picture, nothing written between the steps.
 *
 *   vips_peer edited SOURCE OUT LONG_EDGE
 *     P3 -> sRGB through the embedded profile, turned 2 degrees and zoomed so
 *     that no corner shows (the fill rotation), the middle 90 % cropped,
 *     exposure +0.5 EV and contrast +15 about 0.18 in linear light, the
 *     x / (0.18 x + 1) tone curve, back to sRGB, long edge LONG_EDGE
 *     (Lanczos 3), JPEG quality 90 with 4:2:0 chroma.
 *   vips_peer bulk OUT SOURCE...
 *     each source cropped to its middle 80 %, halved, JPEG quality 90 4:2:0,
 *     one picture after the other.
 *
 * Built by compare-peers.sh with the C compiler and pkg-config (libvips-dev);
 * not part of the project's build. */

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vips/vips.h>

static int fail(const char *what) {
  fprintf(stderr, "vips_peer: %s: %s\n", what, vips_error_buffer());
  return 1;
}

static int save(VipsImage *image, const char *out) {
  return vips_jpegsave(image, out, "Q", 90, "subsample_mode", VIPS_FOREIGN_SUBSAMPLE_ON, NULL);
}

static int edited(const char *source, const char *out, int long_edge) {
  VipsObject *scope = VIPS_OBJECT(vips_image_new());
  VipsImage **t = (VipsImage **)vips_object_local_array(scope, 12);
  int status = 1;
  /* Random access: a turned picture reads its source out of order. */
  if (!(t[0] = vips_image_new_from_file(source, NULL))) goto done;
  const double w = t[0]->Xsize, h = t[0]->Ysize;
  if (vips_icc_transform(t[0], &t[1], "srgb", "embedded", TRUE, "intent", VIPS_INTENT_RELATIVE, NULL)) goto done;
  /* The fill rotation: about the centre, zoomed by |sin a| * max(w/h, h/w) + |cos a|,
   * and only the crop rectangle of the output computed. */
  const double a = 2.0 * M_PI / 180.0, c = cos(a), s = sin(a);
  const double zoom = fabs(s) * fmax(w / h, h / w) + fabs(c);
  const int x0 = (int)lround(0.05 * w), y0 = (int)lround(0.05 * h);
  const int cw = (int)lround(0.9 * w), ch = (int)lround(0.9 * h);
  VipsArrayInt *area = vips_array_int_newv(4, x0, y0, cw, ch);
  VipsInterpolate *bicubic = vips_interpolate_new("bicubic");
  const int turned = vips_affine(t[1], &t[2], zoom * c, -zoom * s, zoom * s, zoom * c, "interpolate", bicubic, "idx",
                                 -w / 2, "idy", -h / 2, "odx", w / 2, "ody", h / 2, "oarea", area, NULL);
  vips_area_unref(VIPS_AREA(area));
  g_object_unref(bicubic);
  if (turned) goto done;
  /* Translated by -x0, -y0 by the output area: the crop is the image. */
  const double gain = pow(2.0, 0.5), contrast = 1.15;
  if (vips_colourspace(t[2], &t[3], VIPS_INTERPRETATION_scRGB, NULL) ||
      vips_linear1(t[3], &t[4], gain * contrast, 0.18 * (1 - contrast), NULL) ||
      vips_linear1(t[4], &t[5], 0.18, 1.0, NULL) || vips_divide(t[4], t[5], &t[6], NULL) ||
      vips_colourspace(t[6], &t[7], VIPS_INTERPRETATION_sRGB, NULL))
    goto done;
  const double scale = (double)long_edge / (cw > ch ? cw : ch);
  if (vips_resize(t[7], &t[8], scale, NULL) || save(t[8], out)) goto done;
  status = 0;
done:
  if (status) fail(source);
  g_object_unref(scope);
  return status;
}

static int bulk_one(const char *source, const char *out_dir) {
  VipsObject *scope = VIPS_OBJECT(vips_image_new());
  VipsImage **t = (VipsImage **)vips_object_local_array(scope, 3);
  const char *slash = strrchr(source, '/');
  char *out = g_strdup_printf("%s/%s", out_dir, slash ? slash + 1 : source);
  int status = 1;
  if (!(t[0] = vips_image_new_from_file(source, "access", VIPS_ACCESS_SEQUENTIAL, NULL))) goto done;
  const int w = t[0]->Xsize, h = t[0]->Ysize;
  if (vips_crop(t[0], &t[1], w / 10, h / 10, w * 8 / 10, h * 8 / 10, NULL) || vips_resize(t[1], &t[2], 0.5, NULL) ||
      save(t[2], out))
    goto done;
  status = 0;
done:
  if (status) fail(source);
  g_free(out);
  g_object_unref(scope);
  return status;
}

int main(int argc, char **argv) {
  if (VIPS_INIT(argv[0])) return fail("start");
  int status = 2;
  if (argc == 5 && !strcmp(argv[1], "edited")) {
    status = edited(argv[2], argv[3], atoi(argv[4]));
  } else if (argc >= 4 && !strcmp(argv[1], "bulk")) {
    status = 0;
    for (int i = 3; i < argc && !status; ++i) status = bulk_one(argv[i], argv[2]);
  } else {
    fprintf(stderr, "usage: vips_peer edited SOURCE OUT LONG_EDGE | bulk OUT SOURCE...\n");
  }
  vips_shutdown();
  return status;
}
