"""Where the page puts its controls over the art, in picture pixels.

The page's coordinates rest on these numbers; change one only together with
the page. Ranges are edges in continuous coordinates, where pixel i covers
[i, i + 1), so a range a..b is centred on (a + b) / 2 as the page assumes.
"""

# ---- body art: chassis.webp -------------------------------------------------
CHASSIS_SIZE = (1536, 1024)
AXIS = 823.0

CABINET = (45.0, 6.0, 1494.0, 818.0)
RIM = 14.0                                     # cast gold border of the cabinet
PANEL = (AXIS - 657.0, 20.0, AXIS + 657.0, 598.0)   # enamel field, mirrored about the axis
CHEEK = (CABINET[0] + RIM, 20.0, PANEL[0] - RIM, 800.0)

MEDALLION_FACE = (25.0, 116.0)                 # y range; the logo sits on it
MEDALLION_WIDTH = 232.0
LOGO_CENTRE = (AXIS, 70.5)
PLAQUE_FACE = (589.0, 127.0, 1057.0, 227.0)    # product name and "Colour EQ", on the axis

GAIN_KNOBS = [(521.5, 385.0), (823.0, 385.0), (1124.5, 385.0)]
GAIN_RADIUS = 59.0
MIDFREQ_KNOB = (823.0, 539.0)
MIDFREQ_RADIUS = 36.0

MARBLE = (PANEL[0], 607.0, PANEL[2], 800.0)
MARBLE_FRAME = (800.0, 818.0)

ON_RIM = (409.0, 666.0, 468.0, 764.0)          # 11 px of gold around the window
ON_WINDOW = (420.0, 677.0, 457.0, 753.0)       # centred on the lever, x 438.5
ON_OFF_BOX = (412, 668, 54, 94)                # art.json "on-off": left, top, width, height

WELLS = [((635.6, 715.3), (0.80, 0.10, 0.12)),  # Drive: scarlet ring
         ((946.8, 715.2), (0.10, 0.55, 0.52))]  # Mix: teal ring
WELL_RADIUS = 52.5
WELL_RING = 69.0

ADVANCED_PLAQUE = (1119.0, 683.0, 1302.0, 731.0)   # gold frame and face; the page letters it

# ---- drawer art: drawer.webp ------------------------------------------------
DRAWER_SIZE = (2019, 448)
DRAWER_AXIS = 1009.5
DRAWER_BODY = (6.0, 2013.0)
DRAWER_RIM = (68.0, 94.0)
DRAWER_FACE = (94.0, 365.0)
DRAWER_PULL_BOTTOM = 442.0
DRAWER_DIVIDERS = [534.0, 937.5, 1380.0]
# centre, inner width and height of each slide's slot
DRAWER_SLOTS = [((265.5, 245.0), (111.0, 52.0)),
                ((659.5, 247.0), (111.0, 52.0)),
                ((1158.5, 245.0), (117.0, 56.0)),
                ((1631.5, 246.5), (241.0, 59.0))]
DRAWER_KNOBS = [(425.0, 246.0), (819.0, 246.0)]
DRAWER_SCALE = 0.48
DRAWER_KNOB_RADIUS = 25.0 / DRAWER_SCALE

# ---- top rail: rail.webp and button.webp ------------------------------------
RAIL_SIZE = (1497, 187)
RAIL_AXIS = 748.0
RAIL_BODY = (5.0, 1491.0)
RAIL_FACE = (23.0, 155.0)
RAIL_MIDLINE = 89.0
RAIL_GLASS = (466.0, 35.0, 1028.0, 147.0)
RAIL_GLASS_RIM = (449.0, 1045.0)
RAIL_SCALE = 0.7
RAIL_CENTRE_ON_STAGE = 823.0
RAIL_BUTTONS_ON_STAGE = [445.0, 509.0, 573.0, 1073.0, 1137.0, 1201.0]
RAIL_BUTTON_STAGE_SIZE = 50.0

BUTTON_SIZE = (300, 305)
BUTTON_CENTRE = (150.0, 152.5)
BUTTON_DIAMETER = 298.0


def rail_x(stage_x):
    """Rail picture x of a stage x."""
    return RAIL_AXIS + (stage_x - RAIL_CENTRE_ON_STAGE) / RAIL_SCALE
