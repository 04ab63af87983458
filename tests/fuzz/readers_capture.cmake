# What other programs put on the clipboard.
norvane_fuzz_target(uri_list)
norvane_fuzz_target(selection_text)
