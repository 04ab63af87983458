# What the cloud service's storage hands back: end-to-end encrypted text and
# files, zip archives, and the protocol-buffer replies.
norvane_fuzz_target(e2ee_buffer)
norvane_fuzz_target(e2ee_item)
norvane_fuzz_target(zip)
norvane_fuzz_target(sync_reply)
