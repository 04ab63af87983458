// The toolkit's way of handing work to the GUI thread, for runOnGuiThread.
#pragma once

// Called once the toolkit's application object exists.
void handGuiWorkToToolkit();
// Called from the application's OnExit: work handed over from then on runs
// on the "fake main queue".
void stopHandingGuiWorkToToolkit();
