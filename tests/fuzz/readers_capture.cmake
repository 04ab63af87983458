# What other programs put on the clipboard.
norvane_fuzz_target(uri_list)
norvane_fuzz_target(selection_text)
# Some image loaders reserve what a header claims (BMP's up to 4 GiB) before
# the size is known, which they let go again untouched; the memory the
# process uses stays bounded by the RSS limit, which a decode would pass.
norvane_fuzz_target(image_dimensions LIBS norvane_toolkit OPTIONS -malloc_limit_mb=4608)
