// The toolkit's way of handing work to the GUI thread, for runOnGuiThread.
#pragma once

// Called once the toolkit's application object exists.
void handGuiWorkToToolkit();
