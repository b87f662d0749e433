/* Draws one frame through the OpenGL library it is linked against, as an application built against the
 * installed package would: a quad of one colour on a cleared 32 x 32 target, drawn with the immediate
 * renderer (its shader is compiled inside the library), then reads back the pixel in the middle of the
 * quad and one in a corner and checks both colours. */
#include "kavo.h"

#include <stdio.h>
#include <stdlib.h>

/* Edge length in pixels of the target, the projection and the read-back buffer, at 4 bytes per
   pixel: 128 bytes a row, 4096 in all. The quad's corners in drawQuad are plain numbers (8 and
   24), so another size must still put pixel SIZE / 2 between 8 and 23. */
#define SIZE 32

/* What an 8-bit unsigned normalised target stores for the colours used below. */
static const int quadColour[4] = {255, 128, 0, 255};
/* Must agree with clear_color in makeRenderPass: 0, 0, 1, 1 there is stored as 0, 0, 255, 255. */
static const int clearColour[4] = {0, 0, 255, 255};

/* Allows each channel to be off by 2, so a driver's rounding does not fail the check: 126 to 130
   pass for 128. The two expected colours are 255 apart in red and blue, so neither can pass for
   the other. */
static int sameColour(const unsigned char* pixel, const int* expected)
{
    int i;
    for (i = 0; i < 4; ++i)
        if (abs((int)pixel[i] - expected[i]) > 2)
            return 0;
    return 1;
}

static kavo_texture* makeTarget(kavo_device* device)
{
    /* Fields not assigned below stay zero. */
    kavo_texture_description description = {0};
    description.type = KAVO_TEXTURE_KIND_2D;
    description.width = SIZE;
    description.height = SIZE;
    description.depth = 1;
    description.layers = 1;
    description.miplevels = 1;
    description.format = KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM;
    description.main_usage_mode = KAVO_TEXTURE_USAGE_COLOR_ATTACHMENT;
    /* The copy source usage goes with the read-back in main; drawing alone would need just the
       colour attachment. */
    description.usage_modes = KAVO_TEXTURE_USAGE_COLOR_ATTACHMENT | KAVO_TEXTURE_USAGE_COPY_SOURCE;
    description.sample_count = 1;
    return kavoCreateTexture(device, &description);
}

/* Format and sample count repeat those of makeTarget, since the pass is used with a framebuffer
   over that texture. There is no depth attachment, which matches the NULL passed to
   kavoCreateFrameBuffer. */
static kavo_renderpass* makeRenderPass(kavo_device* device)
{
    kavo_renderpass_color_attachment_description colour = {0};
    kavo_renderpass_description description = {0};
    colour.format = KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM;
    colour.sample_count = 1;
    /* The clear is what gives the corner pixel its colour, as the quad never reaches it. */
    colour.begin_action = KAVO_ATTACHMENT_CLEAR;
    colour.clear_color.r = 0;
    colour.clear_color.g = 0;
    colour.clear_color.b = 1;
    colour.clear_color.a = 1;
    description.color_attachment_count = 1;
    description.color_attachments = &colour;
    return kavoCreateRenderPass(device, &description);
}

/* Records the quad through a state tracker and waits for the frame. */
static int drawQuad(kavo_state_tracker* tracker, kavo_immediate_renderer* renderer, kavo_renderpass* pass,
                    kavo_framebuffer* framebuffer, kavo_command_queue* queue)
{
    /* The chain stops at the first call that fails and answers 0, leaving the later end calls
       unmade. The projection spans 0 to 32, so one unit is one pixel and the quad covers pixels 8
       to 23 both ways. That square is symmetric about the middle: counting rows from the other end
       maps 8 to 23 onto itself, so the check does not depend on which way y points. The final wait
       comes after the flush, so the read-back sees a finished frame. */
    return kavoStateTrackerBeginRecordingCommands(tracker) == KAVO_SUCCESS &&
           kavoStateTrackerBeginRenderPass(tracker, pass, framebuffer, 0) == KAVO_SUCCESS &&
           kavoBeginImmediateRendering(renderer, tracker) == KAVO_SUCCESS &&
           kavoImmediateRendererProjectionMatrixMode(renderer) == KAVO_SUCCESS &&
           kavoImmediateRendererOrtho(renderer, 0, SIZE, 0, SIZE, -1, 1) == KAVO_SUCCESS &&
           kavoImmediateRendererModelViewMatrixMode(renderer) == KAVO_SUCCESS &&
           kavoSetImmediateRendererColor(renderer, 1.0f, 128.0f / 255.0f, 0, 1) == KAVO_SUCCESS &&
           kavoBeginImmediateRendererPrimitives(renderer, KAVO_QUADS) == KAVO_SUCCESS &&
           kavoAddImmediateRendererVertex(renderer, 8, 8, 0) == KAVO_SUCCESS &&
           kavoAddImmediateRendererVertex(renderer, 24, 8, 0) == KAVO_SUCCESS &&
           kavoAddImmediateRendererVertex(renderer, 24, 24, 0) == KAVO_SUCCESS &&
           kavoAddImmediateRendererVertex(renderer, 8, 24, 0) == KAVO_SUCCESS &&
           kavoEndImmediateRendererPrimitives(renderer) == KAVO_SUCCESS &&
           kavoEndImmediateRendering(renderer) == KAVO_SUCCESS &&
           kavoStateTrackerEndRenderPass(tracker) == KAVO_SUCCESS &&
           kavoStateTrackerEndRecordingAndFlushCommands(tracker) == KAVO_SUCCESS &&
           kavoFinishQueueExecution(queue) == KAVO_SUCCESS;
}

int main(void)
{
    static unsigned char pixels[SIZE * SIZE * 4];
    kavo_platform* platform = NULL;
    kavo_device* device = NULL;
    kavo_command_queue* queue = NULL;
    kavo_texture* target = NULL;
    kavo_texture_view* targetView = NULL;
    kavo_framebuffer* framebuffer = NULL;
    kavo_renderpass* pass = NULL;
    kavo_state_tracker_cache* cache = NULL;
    kavo_state_tracker* tracker = NULL;
    kavo_immediate_renderer* renderer = NULL;
    /* Byte offset (16 * 32 + 16) * 4 = 2112; the pixel is read only after the read-back has filled
       the array. */
    const unsigned char* centre = &pixels[((SIZE / 2) * SIZE + SIZE / 2) * 4];
    const unsigned char* corner = &pixels[0];
    /* Stays 1 on every failure below; only two matching pixels set it to 0. */
    int result = 1;

    if (kavoGetPlatforms(1, &platform, NULL) != KAVO_SUCCESS || !platform) {
        fprintf(stderr, "draw_frame: the library offers no platform\n");
        return 1;
    }
    device = kavoOpenDevice(platform, NULL);
    if (!device) {
        fprintf(stderr, "draw_frame: no device opens on %s\n", kavoGetPlatformName(platform));
        return 1;
    }
    queue = kavoGetDefaultCommandQueue(device);
    target = makeTarget(device);
    /* Each object is created only if the one it builds on exists, so a failure travels down as
       NULL and the single check below catches it. A missing queue shows up the same way, through
       the cache, tracker and renderer. */
    targetView = target ? kavoGetOrCreateFullTextureView(target) : NULL;
    framebuffer = targetView ? kavoCreateFrameBuffer(device, SIZE, SIZE, 1, &targetView, NULL) : NULL;
    pass = makeRenderPass(device);
    cache = queue ? kavoCreateStateTrackerCache(device, queue) : NULL;
    tracker = cache ? kavoCreateStateTracker(cache, KAVO_COMMAND_LIST_TYPE_DIRECT, queue) : NULL;
    renderer = cache ? kavoCreateImmediateRenderer(cache) : NULL;

    if (!framebuffer || !pass || !tracker || !renderer)
        fprintf(stderr, "draw_frame: the frame's objects cannot be created\n");
    else if (!drawQuad(tracker, renderer, pass, framebuffer, queue))
        fprintf(stderr, "draw_frame: the quad cannot be drawn\n");
    else if (kavoReadTextureData(target, 0, 0, SIZE * 4, SIZE * SIZE * 4, pixels) != KAVO_SUCCESS)
        fprintf(stderr, "draw_frame: the frame cannot be read back\n");
    else {
        /* Printed before the comparison, so a mismatch also shows the values that were read. */
        printf("drew a frame on %s: centre %d %d %d %d, corner %d %d %d %d\n", kavoGetPlatformName(platform),
               centre[0], centre[1], centre[2], centre[3], corner[0], corner[1], corner[2], corner[3]);
        if (sameColour(centre, quadColour) && sameColour(corner, clearColour))
            result = 0;
        else
            fprintf(stderr, "draw_frame: expected the quad's %d %d %d %d in the centre and the clear colour "
                            "%d %d %d %d in the corner\n",
                    quadColour[0], quadColour[1], quadColour[2], quadColour[3], clearColour[0], clearColour[1],
                    clearColour[2], clearColour[3]);
    }

    /* Failures after the device has opened end up here too, hence the null checks. The order is
       the reverse of creation: users of the cache before the cache, the framebuffer before its
       view and texture, the device last. */
    if (renderer)
        kavoReleaseImmediateRendererReference(renderer);
    if (tracker)
        kavoReleaseStateTrackerReference(tracker);
    if (cache)
        kavoReleaseStateTrackerCacheReference(cache);
    if (pass)
        kavoReleaseRenderPass(pass);
    if (framebuffer)
        kavoReleaseFramebuffer(framebuffer);
    if (targetView)
        kavoReleaseTextureView(targetView);
    if (target)
        kavoReleaseTexture(target);
    if (queue)
        kavoReleaseCommandQueue(queue);
    kavoReleaseDevice(device);
    return result;
}
