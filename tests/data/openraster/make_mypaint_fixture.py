import sys
sys.path.insert(0, "/usr/lib/mypaint")
import numpy as np
import lib.document
import lib.layer
from lib import mypaintlib

def painted(name, x, y, w, h, rgba):
    layer = lib.layer.PaintingLayer(name=name)
    arr = np.zeros((h, w, 4), dtype=np.uint8)
    arr[:, :] = rgba
    # a distinct corner pixel shows orientation
    arr[0, 0] = (255, 255, 255, 255)
    layer._surface.load_from_numpy(arr, x, y)
    return layer

doc = lib.document.Document()
stack = doc.layer_stack
stack.clear()
bottom = painted("Top & <\"first\">", 0, 0, 64, 48, (0, 0, 255, 255))
stack.append(bottom)
mid = painted("Offset", 70, 80, 24, 16, (255, 0, 0, 255))
mid.opacity = 0.5
mid.mode = mypaintlib.CombineMultiply
stack.append(mid)
group = lib.layer.LayerStack(name="Group")
inner = painted("Inner", 40, 4, 8, 8, (0, 255, 0, 128))
inner.visible = False
inner.mode = mypaintlib.CombineScreen
group.append(inner)
stack.append(group)
doc.save(sys.argv[1])
