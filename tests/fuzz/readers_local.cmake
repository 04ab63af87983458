# Stored values and the clipboard's private format.
norvane_fuzz_target(local_container)
norvane_fuzz_target(settings_value)
norvane_fuzz_target(clip_hash LIBS norvane_capture)
norvane_fuzz_target(sensitive_keywords LIBS norvane_capture)
norvane_fuzz_target(last_clip_hash)
norvane_fuzz_target(key_record)
